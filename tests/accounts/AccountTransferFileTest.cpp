/*
 * Checks the text and files by which accounts leave and enter the program: CSV and MAC list
 * export, the check of an account file, copying it and importing it into a store. The builders
 * turn rows into exact bytes, and the check looks at text alone. Copy and import work on real
 * files in a temporary folder and return an error text, where an empty string means success. A
 * refused import has to leave both the file on disk and the accounts in memory as they were.
 */
#include "accounts/AccountTransferFile.h"

#include <gtest/gtest.h>

#include "accounts/DataAccount.h"
#include "core/TempHome.h"
#include "platform/AtomicFile.h"

namespace {

TEST(AccountTransferFile, CsvQuotesEveryCellAndEndsLinesWithCrLf)
{
    const std::string csv = BuildAccountCsv({"User Name", "IP Address"},
                                            {{"say \"hi\"", "10.0.0.1,10.0.0.2"}, {"Jürgen", ""}});
    // Header cells are written bare and data cells in quotes, where an inner quote is doubled: say
    // "hi" becomes "say ""hi""" with its closing quote. An empty cell still gets its pair of
    // quotes, and the umlaut is written as its two UTF-8 bytes.
    EXPECT_EQ(csv, "User Name,IP Address\r\n"
                   "\"say \"\"hi\"\"\",\"10.0.0.1,10.0.0.2\"\r\n"
                   "\"J\xC3\xBCrgen\",\"\"\r\n");
    EXPECT_EQ(BuildAccountCsv({"A"}, {}), "A\r\n");
}

TEST(AccountTransferFile, CsvSuffix)
{
    // The suffix is added only when ".csv" occurs nowhere in the path, compared with case: "a.CSV"
    // gains a second ending, while "a.csv.bak" and a folder named "x.csvdir" leave the path
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/a", "/tmp/a.csv"},
        {"/tmp/a.CSV", "/tmp/a.CSV.csv"},
        {"/tmp/a.csv.bak", "/tmp/a.csv.bak"},
        {"/tmp/a.csv", "/tmp/a.csv"},
        {"/tmp/x.csvdir/a", "/tmp/x.csvdir/a"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(CsvExportPath(in), out) << in;
}

TEST(AccountTransferFile, MacList)
{
    EXPECT_EQ(BuildMacList({}), "");
    // Rows are numbered from 1, and empty fields keep their tabs so that the columns stay in
    // place.
    EXPECT_EQ(BuildMacList({{"User-001", "10.0.0.1", "00aabbccddee"}, {"b", "", ""}}),
              "1\tUser-001\t10.0.0.1\t00aabbccddee\r\n2\tb\t\t\r\n");
}

TEST(AccountTransferFile, ImportCheck)
{
    struct Case {
        const char* meaning;
        const char* text;
        bool accepted;
    };
    // Each count must be matched by its numbered sections: UserCount=2 needs User001 and User002,
    // so the file with only the first is refused. UserCount must be present even when it is 0,
    // while the schedule and filter counts may be missing.
    const Case cases[] = {
        {"empty store", "[System]\r\nUserCount=0\r\n", true},
        {"one user", "[System]\nUserCount=1\n[User001]\nUserName=a\n", true},
        {"schedule and filter",
         "[System]\nUserCount=0\nTimeScheduleCount=1\nWebFilterCount=1\n[Time001]\n[Filter001]\n",
         true},
        {"empty file", "", false},
        {"not an account file", "hello world\n", false},
        {"no user count", "[System]\nAuthModel=1\n", false},
        {"missing user section", "[System]\nUserCount=2\n[User001]\n", false},
        {"missing schedule", "[System]\nUserCount=0\nTimeScheduleCount=1\n", false},
        {"negative count", "[System]\nUserCount=-3\n", false},
        {"huge count", "[System]\nUserCount=70000\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckAccountFileText(c.text).empty(), c.accepted) << c.meaning;
}

TEST(AccountTransferFile, CopyOntoItselfKeepsTheFile)
{
    TempHome home;
    const std::string path = home.Path("AccInfo.ini");
    home.Write("AccInfo.ini", "[System]\r\nUserCount=0\r\n");
    // Opening the target for writing before the source is read would empty the file here, as both
    // are the same.
    EXPECT_EQ(CopyAccountFile(path, path), "");
    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, "[System]\r\nUserCount=0\r\n");

    home.Write("other.ini", "[System]\r\nUserCount=0\r\nAuthModel=1\r\n");
    EXPECT_EQ(CopyAccountFile(home.Path("other.ini"), path), "");
    ASSERT_TRUE(platform::ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, "[System]\r\nUserCount=0\r\nAuthModel=1\r\n");

    // First the source is missing, then the target's folder; both give an error text, and the
    // existing file keeps the bytes of the last good copy.
    EXPECT_NE(CopyAccountFile(home.Path("missing.ini"), path), "");
    EXPECT_NE(CopyAccountFile(path, home.Path("no/such/folder/x.ini")), "");
    ASSERT_TRUE(platform::ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, "[System]\r\nUserCount=0\r\nAuthModel=1\r\n");
}

TEST(AccountTransferFile, ImportReplacesTheStoreOrChangesNothing)
{
    TempHome home;
    CDataAccount store;
    // The folders must be set before Load, which then reads the AccInfo.ini written below.
    store.SetFolders(home.Dir(), home.Dir());
    const std::string original = "[System]\r\nUserCount=1\r\nAuthModel=1\r\n[User001]\r\n"
                                 "UserName=kept\r\n";
    home.Write("AccInfo.ini", original);
    store.Load();

    // Announces two users but has a section for one, so it fails the check before anything is
    // replaced.
    home.Write("broken.ini", "[System]\r\nUserCount=2\r\n[User001]\r\nUserName=x\r\n");
    EXPECT_NE(ImportAccountFile(home.Path("broken.ini"), store), "");
    EXPECT_NE(ImportAccountFile(home.Path("missing.ini"), store), "");
    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(store.AccountFilePath(), bytes));
    EXPECT_EQ(bytes, original);
    std::vector<AccountRecord> accounts;
    // Reads the store's memory, as the bytes compared above prove only that the file was left
    // alone.
    store.GetAccounts(accounts);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].UserName, "kept");

    // AuthModel 2 is read as 1, as every load does.
    home.Write("good.ini", "[System]\r\nUserCount=2\r\nAuthModel=2\r\n[User001]\r\n"
                           "UserName=one\r\n[User002]\r\nUserName=two\r\n");
    EXPECT_EQ(ImportAccountFile(home.Path("good.ini"), store), "");
    store.GetAccounts(accounts);
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[1].UserName, "two");
    EXPECT_EQ(store.GetAuthModel(), PERMIT_ONLY);
    // Importing the account file itself leaves it whole.
    EXPECT_EQ(ImportAccountFile(store.AccountFilePath(), store), "");
    store.GetAccounts(accounts);
    EXPECT_EQ(accounts.size(), 2u);
}

} // namespace
