/*
 * Checks how the proxy's admin pages treat a posted form: finding and decoding a field, refusing a
 * form with a NUL, composing a date with time, and recognising a post from another site.
 * FormCarriesNul has to agree with the decoding in GetFormValue, or a NUL could reach a value
 * unnoticed. The tables pair each input with its result, including the refused ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "webproxy/AdminForm.h"
#include "webproxy/FormValue.h"
#include "webproxy/RequestOrigin.h"

TEST(AdminForm, FormValueLookup)
{
    struct Case {
        const char* form;
        const char* field;
        int found;
        const char* value;
    };
    const Case cases[] = {
        {"userid=a&edit=1", "userid", 1, "a"},
        {"USERID=a&edit=1", "userid", 1, "a"}, // any case at the start
        {"edit=1&USERID=a", "userid", 0, ""},  // exact case after '&'
        {"edit=1&userid=a%20b+c%C3%BC&x=1", "userid", 1, "a b c\xC3\xBC"},
        {"adminpassword=x&usepassword=1", "password", 0, ""},
        {"edit=&x=1", "edit", 1, ""},
        {"editx=1", "edit", 0, ""},
    };
    for (const Case& c : cases) {
        // Starts with old text to show that a field not found empties the value. The return code
        // alone tells an absent field from an empty one, as in "edit=&x=1".
        std::string value = "stale";
        EXPECT_EQ(c.found, GetFormValue(c.form, c.field, value)) << c.form;
        EXPECT_EQ(c.value, value) << c.form;
    }
}

// A NUL that any value would decode to refuses the form, wherever in the form it stands.
TEST(AdminForm, FormCarriesNulFindsEveryDecodedNul)
{
    const std::string longValue(4088, 'x'); // the form below fills the 4096 bytes of a body
    struct Case {
        std::string form;
        bool carries;
    };
    // The row with a raw NUL gives its length, 7 for "userid=" and 3 for the value, because a
    // plain literal would end at the NUL. In "%%00" the first percent sign starts no valid code,
    // and the next three characters still decode to a NUL.
    const Case cases[] = {
        {"userid=a&edit=1", false},
        {"userid=a%00b", true},
        {std::string("userid=a\0b", 10), true},
        {"userid=%2500", false}, // "%2500" is the text "%00", no NUL
        {"userid=%%00", true},
        {"a=" + longValue + "&b=%00", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormCarriesNul(c.form), c.carries) << c.form.substr(0, 40);
        std::string value;
        // Only the long row has a field b; it ties the check to what the lookup really returns.
        if (c.carries && GetFormValue(c.form, "b", value))
            EXPECT_NE(value.find('\0'), std::string::npos) << "the value itself decodes to a NUL";
    }
}

TEST(AdminForm, DisableDateTimeFitsItsNineteenCharacters)
{
    struct Case {
        const char* date;
        const char* time;
        const char* expected; // null: refused
    };
    // Missing or unreadable parts count as 0 and short ones are padded to two digits. A year of
    // 10000 or an hour of 100 would need a twentieth character and is refused, as are a negative
    // year and one too large for an integer.
    const Case cases[] = {
        {"2031-2-3", "4:5:6", "2031-02-03 04:05:06"},
        {"2031-x", "", "2031-00-00 00:00:00"},
        {"10000-1-1", "0:0:0", nullptr},
        {"2031-1-1", "100:0:0", nullptr},
        {"-1-1-1", "0:0:0", nullptr},
        {"99999999999999999999-1-1", "0:0:0", nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(c.expected != nullptr, ComposeDisableDateTime(c.date, c.time, out)) << c.date;
        if (c.expected) {
            EXPECT_EQ(c.expected, out);
        }
    }
}

TEST(AdminForm, CrossSitePosts)
{
    struct Case {
        const char* host;
        const char* origin;
        const char* referer;
        bool crossSite;
    };
    // A request without either header passes; each header that is present must match the host,
    // ignoring letter case, a user name and the default port 80. An empty host matches nothing,
    // and the origin "null" matches no host.
    const Case cases[] = {
        {"127.0.0.1:88", "", "", false},
        {"127.0.0.1:88", "http://127.0.0.1:88", "", false},
        {"Proxy.lan", "http://proxy.LAN:80", "http://proxy.lan/account", false},
        {"127.0.0.1:88", "http://127.0.0.1:89", "", true},
        {"127.0.0.1:88", "", "http://evil.example/x", true},
        {"127.0.0.1:88", "null", "", true},
        {"127.0.0.1:88", "http://127.0.0.1:88", "http://evil.example/", true},
        {"", "http://127.0.0.1:88", "", true},
        {"proxy.lan", "http://user@proxy.lan", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.crossSite, IsCrossSiteRequest(c.host, c.origin, c.referer))
            << c.host << " " << c.origin << " " << c.referer;
}
