// libcurl loaded on first use: every argument reaches the library as the type its option
// takes (a long, a pointer, a function, a 64-bit size), as a direct call would pass it.
#include "platform/CurlLibrary.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/TempHome.h"

namespace {

// libcurl may deliver one body in several calls, so the bytes are appended rather than assigned.
// Returning exactly size * count reports them all as taken; any other count makes libcurl abort
// the transfer with a write error.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

TEST(CurlLibraryTest, OptionsAndInformationOfEveryTypeReachTheLibrary)
{
    ASSERT_TRUE(platform::LoadCurl());
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    TempHome home;
    const std::string content(1000, 'x');
    std::ofstream(home.Path("file.bin"), std::ios::binary) << content;
    const std::string url = "file://" + home.Path("file.bin");

    // Each row sets at most one of the two offsets, so a wrong body points at the option that
    // carried it. With 1000 bytes in the file, offset 990 must leave 10 bytes and offset 995 must
    // leave 5.
    struct Case {
        const char* meaning;
        long resumeFrom;            // a long option
        curl_off_t resumeFromLarge; // a 64-bit option
        CURLcode result;
        std::string body;
    } cases[] = {
        {"the whole file", 0, 0, CURLE_OK, content},
        {"from a long offset", 990, 0, CURLE_OK, content.substr(990)},
        {"from a 64-bit offset", 0, 995, CURLE_OK, content.substr(995)},
        // Cut to 32 bits, this offset would be 0 and bring the whole file.
        {"from a 64-bit offset beyond the file", 0, curl_off_t{1} << 33, CURLE_BAD_DOWNLOAD_RESUME,
         ""},
    };
    for (const Case& c : cases) {
        CURL* curl = curl_easy_init();
        ASSERT_NE(curl, nullptr);
        std::string body;
        EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()), CURLE_OK);
        EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect), CURLE_OK);
        EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body), CURLE_OK);
        // Zero means the option is not set at all, so the first row also shows a transfer with no
        // resume offset.
        if (c.resumeFrom != 0) {
            EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_RESUME_FROM, c.resumeFrom), CURLE_OK);
        }
        if (c.resumeFromLarge != 0) {
            EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, c.resumeFromLarge),
                      CURLE_OK);
        }
        EXPECT_EQ(curl_easy_perform(curl), c.result) << c.meaning;
        EXPECT_EQ(body, c.body) << c.meaning;
        // The value starts at -1 so that a call which returned CURLE_OK without writing through
        // the pointer would fail the size check. After a failed transfer only the return code of
        // the call is checked.
        curl_off_t length = -1;
        EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length), CURLE_OK);
        if (c.result == CURLE_OK) {
            EXPECT_EQ(length, static_cast<curl_off_t>(c.body.size())) << c.meaning;
        }
        curl_easy_cleanup(curl);
    }
    EXPECT_STREQ(curl_easy_strerror(CURLE_BAD_DOWNLOAD_RESUME), "Couldn't resume download");
}

TEST(CurlLibraryTest, UrlPartsAndListsComeFromTheLibrary)
{
    CURLU* url = curl_url();
    ASSERT_NE(url, nullptr);
    ASSERT_EQ(curl_url_set(url, CURLUPART_URL, "ftp://user@Example.test:2121/a/b", 0), CURLUE_OK);
    // curl_url_get allocates each part it returns, so both strings belong to the test and are
    // released with curl_free, apart from the handle.
    char* host = nullptr;
    char* port = nullptr;
    EXPECT_EQ(curl_url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
    EXPECT_EQ(curl_url_get(url, CURLUPART_PORT, &port, 0), CURLUE_OK);
    EXPECT_STREQ(host, "Example.test");
    EXPECT_STREQ(port, "2121");
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(url);

    // Appending to a null list creates it. Each append returns the head, not the new node, so the
    // second entry is reached through list->next.
    curl_slist* list = curl_slist_append(nullptr, "A: 1");
    list = curl_slist_append(list, "B: 2");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->data, "B: 2");
    curl_slist_free_all(list);
}

} // namespace
