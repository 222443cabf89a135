#pragma once
// Moving accounts in and out of the program: the CSV export of the account list as it is
// shown, the copy of an account file to or from "AccInfo.ini", and the check an imported file
// must pass before it replaces the program's accounts.
#include <string>
#include <string_view>
#include <vector>

class CDataAccount;

// The CSV file: the header's names joined by ',' as they are, then one line per row with every
// cell in double quotes (quotes inside doubled); CR LF after every line.
std::string BuildAccountCsv(const std::vector<std::string>& header,
                            const std::vector<std::vector<std::string>>& rows);

// The export path of a CSV file: ".csv" is appended unless the name holds ".csv" anywhere
// (exact case).
std::string CsvExportPath(std::string path);

// The MAC list: "number\tname\taddress\tmac" with CR LF, numbered from 1.
std::string BuildMacList(const std::vector<std::vector<std::string>>& nameIpMacRows);

// Empty when text can serve as an account file, else why not: it must carry a [System]
// section whose counts are within the store's limits and name sections that exist.
std::string CheckAccountFileText(std::string_view text);

// Copies a file by reading it whole and replacing the target atomically, so a copy onto
// itself or a failed write never empties the target. Empty on success, else why not.
std::string CopyAccountFile(const std::string& from, const std::string& to);

// Import: the file must pass CheckAccountFileText; it then replaces the store's account file
// and the store is loaded from it. Empty on success; else why not, and nothing changed.
std::string ImportAccountFile(const std::string& from, CDataAccount& store);
