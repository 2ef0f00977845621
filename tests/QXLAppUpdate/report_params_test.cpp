// The reporter's values taken from the launch parameters, as main takes them, and as the fake log
// service receives them: the source and the six tags of every group.
#include "log_producer.h"
#include "parseCommandLine.h"
#include "producer_test_support.h"
#include "report_params.h"
#include "utility/app_version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using tag_list = std::vector<std::pair<std::string, std::string>>;

// Fixture that points the reporter at the fake log service through QXL_LOG_ENDPOINT, for the tests
// in this file.
class ReportParamsTest : public qxtest::producer_test {
protected:
    void SetUp() override
    {
        // The base set-up runs first, and only then is the service's endpoint read. The variable
        // is removed after the base tear-down.
        producer_test::SetUp();
        ::setenv("QXL_LOG_ENDPOINT", service.endpoint().c_str(), 1);
    }
    void TearDown() override
    {
        producer_test::TearDown();
        ::unsetenv("QXL_LOG_ENDPOINT");
    }
};

TEST_F(ReportParamsTest, TagsFromLaunchParametersArriveAtTheService)
{
    // These are the fallback values. app_ver takes the client version unless TargetVersion is
    // present, and sys_ver is always the OS version.
    const std::string client = QX_UTILITY::getAppClientVersion();
    const std::string os = QX_UTILITY::getOSVersion();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string app_ver, roomid, uid, utdid;
    };
    // Each case gives the arguments after the program name and the four tag values expected. Keys
    // match only exactly and only in the form --key=value, so "--utdid" with no "=" sets nothing.
    const Case cases[] = {
        {"no parameters", {}, client, "", "", ""},
        // A present key wins even when empty: the library is not asked.
        {"empty TargetVersion", {"--TargetVersion="}, "", "", "", ""},
        {"TargetVersion", {"--TargetVersion=2.0.1", "--Type=Startup"}, "2.0.1", "", "", ""},
        {"uid twice: the last wins", {"--uid=first", "--uid=second"}, client, "", "second", ""},
        {"present", {"--roomid=88", "--uid=u-7", "--utdid=dev-1"}, client, "88", "u-7", "dev-1"},
        {"present and empty", {"--roomid=", "--uid=", "--utdid="}, client, "", "", ""},
        {"keys match exactly", {"--RoomId=9", "--UID=8", "--targetversion=7", "--utdid"}, client, "", "", ""},
        {"values byte for byte", {"--uid=\xD6\xD0 x=y", "--roomid=%s%n"}, client, "%s%n", "\xD6\xD0 x=y", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // argv[0] is the program name, as main receives it. The char pointers point into argv,
        // which outlives the parse.
        std::vector<std::string> argv{"QXLAppUpdate"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back(a.data());
        std::map<std::string, std::string> map;
        parseCommandLine(int(pointers.size()), pointers.data(), map);

        // makeReportParams is checked on its own first, then the same params are handed to the
        // logging library.
        const log_report_params params = makeReportParams(map);
        EXPECT_EQ(params.source, "zozeririz");
        EXPECT_EQ(params.unused, "");
        log_set_params(params);
        // Old records are cleared so that only this case's group is counted below.
        service.clear_records();
        log_producer* producer = log_producer_setup();
        ASSERT_NE(producer, nullptr);
        // log_post_event sends through g_producer_client. It is cleared again before the producer
        // is destroyed.
        g_producer_client = get_log_producer_client(producer);
        log_post_event("1001", "upgrade", "startDownload", "", "", "");
        g_producer_client = nullptr;
        destroy_log_producer(producer);

        // Waits up to 20000 ms for exactly one group. __pack_id__ is skipped, and the remaining
        // six tags are compared in order.
        ASSERT_TRUE(service.wait_for_groups(1, 20000));
        const auto groups = service.groups();
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].group.source(), "zozeririz");
        tag_list tags;
        for (const auto& tag : groups[0].group.logtags())
            if (tag.key() != "__pack_id__")
                tags.emplace_back(tag.key(), tag.value());
        EXPECT_EQ(tags, (tag_list{{"app_key", "61830475"},
                                  {"app_ver", c.app_ver},
                                  {"sys_ver", os},
                                  {"roomid", c.roomid},
                                  {"uid", c.uid},
                                  {"utdid", c.utdid}}));
    }
}

}  // namespace
