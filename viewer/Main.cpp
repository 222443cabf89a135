// Web: shows one web page in a window of its own.
//   Web -url=http://host/page -title="Window title"
#include "viewer/Browser.h"
#include "viewer/ViewerArgs.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const ViewerArgs args = ParseViewerArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (RunBrowser(args.url, args.title) == 0) {
        std::fprintf(stderr, "Web: no display to open the window on\n");
        return 1;
    }
    return 0;
}
