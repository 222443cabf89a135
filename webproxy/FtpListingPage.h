#pragma once
// The page a browser gets for an ftp:// directory: the server's LIST text turned into an HTML
// list with a link per entry (directories end in "/"), so that the user can walk the tree.
#include <string>
#include <string_view>

// url: the directory's URL as the client asked for it (the links are relative to it, so it
// should end in "/"). listText: the raw LIST answer, Unix ("drwxr-xr-x 2 u g 4096 Jan 1 10:00
// name") or DOS ("01-31-24  10:00AM  <DIR>  name") lines; a line in neither form is shown as
// text without a link.
std::string BuildFtpListingPage(std::string_view url, std::string_view listText);
