/*
 * Tests the producer configuration by calling its create, setter, reset and validity functions and
 * then reading the struct's fields directly through the private header. Every test gets a fresh
 * configuration from make_config, held by a unique_ptr whose deleter calls
 * destroy_log_producer_config, so each case frees what it made even when an ASSERT leaves early.
 * Setters are driven from tables that pair a setter with a pointer to the member it writes, so one
 * loop checks them all. The validity check and the credential reset print their refusals to
 * stdout, which capture_stdout collects so the exact message can be matched. Credential reads are
 * also run against concurrent replacements.
 */
#include "capture_stdout.h"
#include "log_producer_config.h"
#include "log_producer_config_private.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qxtest::capture_stdout;

// Lets unique_ptr release a configuration through the library's destroy function rather than
// delete; unique_ptr never calls the deleter on a null pointer, so an empty config_ptr costs
// nothing.
struct ConfigDeleter {
    void operator()(log_producer_config* c) const { destroy_log_producer_config(c); }
};
using config_ptr = std::unique_ptr<log_producer_config, ConfigDeleter>;

// The pointer may hold null if creation fails, which is why tests ASSERT on it before reading
// fields.
config_ptr make_config() { return config_ptr(create_log_producer_config()); }

// Copies by the recorded length, so embedded zero bytes survive; a null string maps to "<absent>"
// so an absent field and a present empty one compare differently, e.g. null gives "<absent>" while
// "" gives "".
std::string text(const log_str s) { return s ? std::string(s, log_str_len(s)) : std::string("<absent>"); }

// A new configuration has every text field absent rather than empty, and no tag array (capacity 0)
// until the first tag is added; 3145728 is 3 MiB and 67108864 is 64 MiB.
TEST(ProducerConfigTest, Defaults)
{
    config_ptr c = make_config();
    ASSERT_TRUE(c);
    for (log_str s : {c->endpoint, c->project, c->logstore, c->access_key_id, c->access_key_secret, c->security_token,
                      c->topic, c->source, c->net_interface})
        EXPECT_EQ(s, nullptr);
    EXPECT_EQ(c->tag_count, 0);
    EXPECT_EQ(c->tag_capacity, 0);
    EXPECT_EQ(c->send_thread_count, 0);
    EXPECT_EQ(c->packet_timeout, 3000);
    EXPECT_EQ(c->packet_log_count, 2048);
    EXPECT_EQ(c->packet_log_bytes, 3145728);
    EXPECT_EQ(c->max_buffer_limit, 67108864);
    EXPECT_EQ(c->log_queue_size, 0);
    EXPECT_EQ(c->connect_timeout_sec, 10);
    EXPECT_EQ(c->send_timeout_sec, 15);
    EXPECT_EQ(c->destroy_flusher_wait_sec, 1);
    EXPECT_EQ(c->destroy_sender_wait_sec, 1);
    EXPECT_EQ(c->compress_type, 1);
    EXPECT_EQ(c->ntp_time_offset, 0);
}

// The member pointer lets one loop check each text setter against the exact field it writes.
struct StringSetter {
    const char* name;
    void (*set)(log_producer_config*, const char*);
    log_str log_producer_config::*field;
};

// The loop only sets values without a scheme, so even the endpoint setter stores its text
// unchanged and fits this table.
const StringSetter kStringSetters[] = {
    {"project", log_producer_config_set_project, &log_producer_config::project},
    {"logstore", log_producer_config_set_logstore, &log_producer_config::logstore},
    {"access_id", log_producer_config_set_access_id, &log_producer_config::access_key_id},
    {"access_key", log_producer_config_set_access_key, &log_producer_config::access_key_secret},
    {"topic", log_producer_config_set_topic, &log_producer_config::topic},
    {"source", log_producer_config_set_source, &log_producer_config::source},
    {"net_interface", log_producer_config_set_net_interface, &log_producer_config::net_interface},
    {"endpoint", log_producer_config_set_endpoint, &log_producer_config::endpoint},
};

// Null leaves an absent field absent, "" makes it present and empty, later texts replace earlier
// ones, a later null keeps the last value, and a null configuration is ignored without a crash.
TEST(ProducerConfigTest, StringSettersCreateThenReplaceAndIgnoreNull)
{
    for (const auto& s : kStringSetters) {
        SCOPED_TRACE(s.name);
        config_ptr c = make_config();
        s.set(c.get(), nullptr);
        EXPECT_EQ((*c).*s.field, nullptr);
        s.set(c.get(), "");
        ASSERT_NE((*c).*s.field, nullptr);  // an empty text is present
        EXPECT_EQ(text((*c).*s.field), "");
        s.set(c.get(), "first-value");
        EXPECT_EQ(text((*c).*s.field), "first-value");
        s.set(c.get(), "x");
        EXPECT_EQ(text((*c).*s.field), "x");
        s.set(c.get(), nullptr);
        EXPECT_EQ(text((*c).*s.field), "x");
        s.set(nullptr, "ignored");
    }
}

TEST(ProducerConfigTest, EndpointLosesItsLowerCaseScheme)
{
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"http://logs.example.test", "logs.example.test"},
        {"https://logs.example.test", "logs.example.test"},
        {"logs.example.test", "logs.example.test"},
        {"HTTPS://logs.example.test", "HTTPS://logs.example.test"},
        {"http://", ""},
        {"https:/x", "https:/x"},
        {"localhost:8080", "localhost:8080"},
    };
    for (const auto& c : cases) {
        config_ptr config = make_config();
        log_producer_config_set_endpoint(config.get(), c.given);
        EXPECT_EQ(text(config->endpoint), c.stored) << c.given;
    }
}

// The setter takes int64_t so max_buffer_limit's setter can be stored directly and receive values
// above 32 bits; expected is what the 32-bit field must hold afterwards.
struct NumberCase {
    const char* name;
    std::function<void(log_producer_config*, int64_t)> set;
    int32_t log_producer_config::*field;
    int64_t value;
    int32_t expected;
};

// Wraps a 32-bit setter for the 64-bit slot; every value given through it fits in int32_t, so the
// narrowing never changes a value.
#define SETTER(fn) [](log_producer_config* c, int64_t v) { fn(c, int32_t(v)); }

// A refused value leaves the default in place rather than clamping it: packet_log_bytes -1 keeps
// 3145728, the two timeouts refuse 0, the destroy waits refuse 0 and below, compress_type takes
// only 0 or 1, and 0 is accepted for counts, bytes and the buffer limit.
TEST(ProducerConfigTest, NumberSettersAcceptTheirRangeOnly)
{
    using C = log_producer_config;
    const NumberCase cases[] = {
        {"packet_log_bytes 0", SETTER(log_producer_config_set_packet_log_bytes), &C::packet_log_bytes, 0, 0},
        {"packet_log_bytes 4 MiB", SETTER(log_producer_config_set_packet_log_bytes), &C::packet_log_bytes, 4194304,
         4194304},
        {"packet_log_bytes -1", SETTER(log_producer_config_set_packet_log_bytes), &C::packet_log_bytes, -1, 3145728},
        {"packet_log_count 0", SETTER(log_producer_config_set_packet_log_count), &C::packet_log_count, 0, 0},
        {"packet_log_count -5", SETTER(log_producer_config_set_packet_log_count), &C::packet_log_count, -5, 2048},
        {"packet_timeout 5000", SETTER(log_producer_config_set_packet_timeout), &C::packet_timeout, 5000, 5000},
        {"packet_timeout -1", SETTER(log_producer_config_set_packet_timeout), &C::packet_timeout, -1, 3000},
        {"send_thread_count 3", SETTER(log_producer_config_set_send_thread_count), &C::send_thread_count, 3, 3},
        {"send_thread_count -1", SETTER(log_producer_config_set_send_thread_count), &C::send_thread_count, -1, 0},
        {"log_queue_size 200000", SETTER(log_producer_config_set_log_queue_size), &C::log_queue_size, 200000, 200000},
        {"log_queue_size -1", SETTER(log_producer_config_set_log_queue_size), &C::log_queue_size, -1, 0},
        {"connect_timeout 0", SETTER(log_producer_config_set_connect_timeout_sec), &C::connect_timeout_sec, 0, 10},
        {"connect_timeout 3", SETTER(log_producer_config_set_connect_timeout_sec), &C::connect_timeout_sec, 3, 3},
        {"send_timeout 0", SETTER(log_producer_config_set_send_timeout_sec), &C::send_timeout_sec, 0, 15},
        {"send_timeout 1", SETTER(log_producer_config_set_send_timeout_sec), &C::send_timeout_sec, 1, 1},
        {"flusher_wait -2", SETTER(log_producer_config_set_destroy_flusher_wait_sec), &C::destroy_flusher_wait_sec, -2,
         1},
        {"flusher_wait 4", SETTER(log_producer_config_set_destroy_flusher_wait_sec), &C::destroy_flusher_wait_sec, 4,
         4},
        {"sender_wait 0", SETTER(log_producer_config_set_destroy_sender_wait_sec), &C::destroy_sender_wait_sec, 0, 1},
        {"sender_wait 2", SETTER(log_producer_config_set_destroy_sender_wait_sec), &C::destroy_sender_wait_sec, 2, 2},
        {"compress 0", SETTER(log_producer_config_set_compress_type), &C::compress_type, 0, 0},
        {"compress 1", SETTER(log_producer_config_set_compress_type), &C::compress_type, 1, 1},
        {"compress 2", SETTER(log_producer_config_set_compress_type), &C::compress_type, 2, 1},
        {"compress -1", SETTER(log_producer_config_set_compress_type), &C::compress_type, -1, 1},
        {"ntp offset -3600", SETTER(log_producer_config_set_ntp_time_offset), &C::ntp_time_offset, -3600, -3600},
        {"max_buffer 0", log_producer_config_set_max_buffer_limit, &C::max_buffer_limit, 0, 0},
        {"max_buffer 1 MiB", log_producer_config_set_max_buffer_limit, &C::max_buffer_limit, 1048576, 1048576},
        {"max_buffer -1", log_producer_config_set_max_buffer_limit, &C::max_buffer_limit, -1, 67108864},
        {"max_buffer 2^31 - 1", log_producer_config_set_max_buffer_limit, &C::max_buffer_limit, 2147483647, 2147483647},
        // Above the 32-bit field: kept as its largest value, never wrapped to a small or negative one.
        {"max_buffer 4 GiB", log_producer_config_set_max_buffer_limit, &C::max_buffer_limit, 4294967296LL, 2147483647},
        {"max_buffer 5 GiB", log_producer_config_set_max_buffer_limit, &C::max_buffer_limit, 5368709120LL, 2147483647},
    };
    // Each case gets its own configuration, so a refused value is compared against the untouched
    // default.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_ptr config = make_config();
        c.set(config.get(), c.value);
        EXPECT_EQ((*config).*c.field, c.expected);
        c.set(nullptr, c.value);  // a null configuration is ignored
    }
}

// Returns the tags in stored order, so the test can check that a replaced tag keeps its first
// position.
std::vector<std::pair<std::string, std::string>> tags_of(const log_producer_config* c)
{
    std::vector<std::pair<std::string, std::string>> tags;
    for (int32_t i = 0; i < c->tag_count; ++i)
        tags.emplace_back(text(c->tags[i].key), text(c->tags[i].value));
    return tags;
}

// Trace: app_key allocates capacity 4; uid and app_ver make 3; uid again replaces index 1 in
// place; sys_ver makes 4 and fills the array; roomid is the fifth and doubles capacity to 8; "UID"
// is a new key because keys compare by case; null key or value and null configuration are skipped.
TEST(ProducerConfigTest, TagsKeepFirstOrderReplaceInPlaceAndGrowFourToEight)
{
    config_ptr c = make_config();
    log_producer_config_add_tag(c.get(), "app_key", "61830475");
    EXPECT_EQ(c->tag_capacity, 4);
    log_producer_config_add_tag(c.get(), "uid", "first");
    log_producer_config_add_tag(c.get(), "app_ver", "1.0.0.1");
    log_producer_config_add_tag(c.get(), "uid", "second");
    log_producer_config_add_tag(c.get(), "sys_ver", "");
    EXPECT_EQ(c->tag_count, 4);
    EXPECT_EQ(c->tag_capacity, 4);
    log_producer_config_add_tag(c.get(), "roomid", "7");
    EXPECT_EQ(c->tag_capacity, 8);
    log_producer_config_add_tag(c.get(), "UID", "case matters");
    log_producer_config_add_tag(c.get(), "uid", "second");  // same value: nothing changes
    log_producer_config_add_tag(c.get(), nullptr, "x");
    log_producer_config_add_tag(c.get(), "x", nullptr);
    log_producer_config_add_tag(nullptr, "x", "y");

    const std::vector<std::pair<std::string, std::string>> expected = {{"app_key", "61830475"},
                                                                       {"uid", "second"},
                                                                       {"app_ver", "1.0.0.1"},
                                                                       {"sys_ver", ""},
                                                                       {"roomid", "7"},
                                                                       {"UID", "case matters"}};
    EXPECT_EQ(tags_of(c.get()), expected);

    // Adds k0, k1 and k2 to the six tags: k2 is the ninth, which passes capacity 8 and doubles it
    // to 16, and it lands at index 8.
    for (int i = 0; i < 3; ++i)
        log_producer_config_add_tag(c.get(), ("k" + std::to_string(i)).c_str(), "v");
    EXPECT_EQ(c->tag_count, 9);
    EXPECT_EQ(c->tag_capacity, 16);
    EXPECT_EQ(tags_of(c.get()).front(), expected.front());
    EXPECT_EQ(tags_of(c.get())[8], std::make_pair(std::string("k2"), std::string("v")));
}

// get_security writes into caller-owned out strings: a null one is created, a present one is
// overwritten, and an out string whose credential is absent in the configuration keeps its
// contents.
TEST(ProducerConfigTest, ResetAndGetSecurity)
{
    config_ptr c = make_config();
    log_producer_config_set_access_id(c.get(), "id-0");
    log_producer_config_set_access_key(c.get(), "secret-0");

    // Out strings: null ones are created, present ones replaced; credentials not present leave theirs.
    log_str id = nullptr;
    log_str secret = log_str_new("old contents that are longer");
    log_str token = log_str_new("untouched");
    log_producer_config_get_security(c.get(), &id, &secret, &token);
    EXPECT_EQ(text(id), "id-0");
    EXPECT_EQ(text(secret), "secret-0");
    EXPECT_EQ(text(token), "untouched");

    // A null argument to the reset leaves that credential unchanged while the others are replaced,
    // here keeping id-0.
    log_producer_config_reset_security_token(c.get(), nullptr, "secret-1", "token-1");
    EXPECT_EQ(text(c->access_key_id), "id-0");
    EXPECT_EQ(text(c->access_key_secret), "secret-1");
    EXPECT_EQ(text(c->security_token), "token-1");
    log_producer_config_get_security(c.get(), &id, nullptr, &token);
    EXPECT_EQ(text(id), "id-0");
    // The secret's out address was passed as null, so the string still holds what the first read
    // wrote.
    EXPECT_EQ(text(secret), "secret-0");  // its address was not given
    EXPECT_EQ(text(token), "token-1");

    log_producer_config_reset_security_token(c.get(), "id-2", nullptr, nullptr);
    EXPECT_EQ(text(c->access_key_id), "id-2");
    EXPECT_EQ(text(c->security_token), "token-1");
    // Both null-configuration calls must return without effect; the caller still owns and frees
    // the three out strings.
    log_producer_config_reset_security_token(nullptr, "a", "b", "c");
    log_producer_config_get_security(nullptr, &id, &secret, &token);
    for (log_str s : {id, secret, token})
        log_str_free(s);
}

// Each set is built so the secret is "secret" plus the id after its first two characters: "idA"
// pairs with "secretA" and "idLongerB" with "secretLongerB". The differing lengths make a read
// that mixes two sets fail the comparison.
TEST(ProducerConfigTest, CredentialsReadWhileReplacedStayConsistent)
{
    // Senders read the credentials before every request while another thread may replace them: each
    // read sees one complete set, never an id of one set with the secret of another.
    config_ptr c = make_config();
    log_producer_config_set_access_id(c.get(), "idA");
    log_producer_config_set_access_key(c.get(), "secretA");
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            // Each reader reuses the same out strings on every pass, so get_security overwrites
            // them in place and they are freed once at the end.
            log_str id = nullptr, secret = nullptr, token = nullptr;
            while (!stop) {
                log_producer_config_get_security(c.get(), &id, &secret, &token);
                if (text(secret) != "secret" + text(id).substr(2))
                    mixed++;
            }
            for (log_str s : {id, secret, token})
                log_str_free(s);
        });
    // Alternates the two complete sets 3000 times while the readers run; the readers stop only
    // after the last reset.
    for (int i = 0; i < 3000; ++i) {
        if (i % 2)
            log_producer_config_reset_security_token(c.get(), "idA", "secretA", "tokenA");
        else
            log_producer_config_reset_security_token(c.get(), "idLongerB", "secretLongerB", "tokenB");
    }
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(mixed.load(), 0);
}

// Sets exactly the fields the validity check needs (endpoint, project, logstore, id and secret),
// so each case below removes or spoils one of them.
config_ptr valid_config()
{
    config_ptr c = make_config();
    log_producer_config_set_endpoint(c.get(), "logs.example.test");
    log_producer_config_set_project(c.get(), "project");
    log_producer_config_set_logstore(c.get(), "logstore");
    log_producer_config_set_access_id(c.get(), "id");
    log_producer_config_set_access_key(c.get(), "secret");
    return c;
}

// valid is the int the check returns, 1 or 0.
struct ValidityCase {
    const char* name;
    std::function<config_ptr()> make;
    int valid;
    const char* message;  // the ERROR line's text, or null when nothing is written
};

// Runs the validity check on each case: its result, and its ERROR line "[ERROR] [file:line] message",
// one line feed, then the empty line that puts adds (nothing at all for a valid configuration).
template <size_t N>
void expect_validity(const ValidityCase (&cases)[N])
{
    // The file and line part is matched loosely, so only the message text in group 1 and the two
    // trailing line feeds must be exact.
    const std::regex line(R"(\[ERROR\] \[log_producer_config\.cpp:[0-9]+\] (.*)\n\n)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_ptr config = c.make();
        // Starts at -1 so a call that never ran shows up as a mismatch with both 0 and 1.
        int valid = -1;
        const std::string out = capture_stdout([&] { valid = log_producer_config_is_valid(config.get()); });
        EXPECT_EQ(valid, c.valid);
        if (!c.message) {
            EXPECT_EQ(out, "");
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(out, m, line)) << out;
        EXPECT_EQ(m[1].str(), c.message);
    }
}

// The check refuses a null configuration first, then a missing endpoint, project or logstore, then
// a missing id or secret, then a negative packet timeout, buffer limit, log count or log bytes,
// and reports only the first rule that fails; zero numbers and an empty secret pass.
TEST(ProducerConfigTest, ValidityRulesInOrderWithTheirMessages)
{
    const ValidityCase cases[] = {
        {"complete", valid_config, 1, nullptr},
        {"empty secret counts as present",
         [] {
             auto c = valid_config();
             log_producer_config_set_access_key(c.get(), "");
             return c;
         },
         1, nullptr},
        {"zero numbers",
         [] {
             auto c = valid_config();
             log_producer_config_set_packet_log_count(c.get(), 0);
             log_producer_config_set_packet_log_bytes(c.get(), 0);
             log_producer_config_set_packet_timeout(c.get(), 0);
             log_producer_config_set_max_buffer_limit(c.get(), 0);
             return c;
         },
         1, nullptr},
        {"no configuration", [] { return config_ptr(); }, 0, "invalid producer config"},
        {"nothing set", make_config, 0, "invalid producer config destination params"},
        {"no endpoint",
         [] {
             auto c = valid_config();
             // A field is cleared by freeing it and writing null directly, because the setters
             // ignore null and cannot make a field absent again.
             log_str_free(c->endpoint);
             c->endpoint = nullptr;
             return c;
         },
         0, "invalid producer config destination params"},
        {"no project",
         [] {
             auto c = valid_config();
             log_str_free(c->project);
             c->project = nullptr;
             return c;
         },
         0, "invalid producer config destination params"},
        {"no logstore",
         [] {
             auto c = valid_config();
             log_str_free(c->logstore);
             c->logstore = nullptr;
             return c;
         },
         0, "invalid producer config destination params"},
        {"no id",
         [] {
             auto c = valid_config();
             log_str_free(c->access_key_id);
             c->access_key_id = nullptr;
             return c;
         },
         0, "invalid producer config authority params"},
        {"no secret",
         [] {
             auto c = valid_config();
             log_str_free(c->access_key_secret);
             c->access_key_secret = nullptr;
             return c;
         },
         0, "invalid producer config authority params"},
        {"destination checked before authority",
         [] {
             auto c = make_config();
             log_producer_config_set_endpoint(c.get(), "e");
             return c;
         },
         0, "invalid producer config destination params"},
        {"negative packet timeout",
         [] {
             auto c = valid_config();
             // Written directly because the setter refuses negatives and would keep the default,
             // so the check would never see the value.
             c->packet_timeout = -1;
             return c;
         },
         0, "invalid producer config log merge and buffer params"},
        {"negative buffer limit",
         [] {
             auto c = valid_config();
             c->max_buffer_limit = -1;
             return c;
         },
         0, "invalid producer config log merge and buffer params"},
        {"negative log count",
         [] {
             auto c = valid_config();
             c->packet_log_count = -1;
             return c;
         },
         0, "invalid producer config log merge and buffer params"},
        {"negative log bytes",
         [] {
             auto c = valid_config();
             c->packet_log_bytes = -1;
             return c;
         },
         0, "invalid producer config log merge and buffer params"},
        {"authority checked before numbers",
         [] {
             auto c = valid_config();
             log_str_free(c->access_key_id);
             c->access_key_id = nullptr;
             c->packet_log_bytes = -1;
             return c;
         },
         0, "invalid producer config authority params"},
    };
    expect_validity(cases);
}

}  // namespace

namespace {

// A valid configuration with one text set through its setter.
std::function<config_ptr()> with(void (*set)(log_producer_config*, const char*), std::string value)
{
    // Captures the text by copy so it outlives the call to with; c_str is only needed during the
    // setter call.
    return [set, value] {
        auto c = valid_config();
        set(c.get(), value.c_str());
        return c;
    };
}

std::function<config_ptr()> with_token(std::string token)
{
    return [token] {
        auto c = valid_config();
        // Written directly because the reset refuses texts with control characters, as the last
        // test shows, so this is the only way to put such a token into a configuration.
        c->security_token = log_str_new(token.c_str());  // as a reset made before a refusing check
        return c;
    };
}

// The count goes through the setter, which accepts non-negative values, so the upper bound is left
// for the validity check to enforce.
std::function<config_ptr()> with_senders(int32_t count)
{
    return [count] {
        auto c = valid_config();
        log_producer_config_set_send_thread_count(c.get(), count);
        return c;
    };
}

// Texts that end up in request headers or the URL, and an endpoint that is more than a host and a port,
// are refused with their messages; the rules come after the older ones.
TEST(ProducerConfigTest, HostileTextsAreRefusedByTheValidityCheck)
{
    // The two messages for the newer rules: a control character in any text, and an endpoint that
    // is not host and port.
    const char* const control = "invalid producer config control character in params";
    const char* const endpoint = "invalid producer config endpoint, host and port only";
    const ValidityCase cases[] = {
        {"endpoint with a port", with(log_producer_config_set_endpoint, "localhost:8080"), 1, nullptr},
        {"token without control characters", with_token("token-1/+="), 1, nullptr},
        {"line break in the endpoint", with(log_producer_config_set_endpoint, "logs.test\r\nX-Evil: 1"), 0, control},
        {"line feed in the project", with(log_producer_config_set_project, "p\nq"), 0, control},
        {"carriage return in the logstore", with(log_producer_config_set_logstore, "store\r"), 0, control},
        {"tab in the access key id", with(log_producer_config_set_access_id, "id\t"), 0, control},
        {"escape in the secret",
         with(log_producer_config_set_access_key,
              "se\x1b"
              "cret"),
         0, control},
        {"delete in the security token", with_token("tok\x7f"), 0, control},
        {"line break in the security token", with_token("tok\r\nHost: elsewhere"), 0, control},
        {"upper-case scheme left in the endpoint", with(log_producer_config_set_endpoint, "HTTPS://logs.test"), 0,
         endpoint},
        {"other scheme", with(log_producer_config_set_endpoint, "ftp://logs.test"), 0, endpoint},
        {"path", with(log_producer_config_set_endpoint, "logs.test/evil"), 0, endpoint},
        {"scheme and path", with(log_producer_config_set_endpoint, "http://logs.test/x"), 0, endpoint},
        {"query", with(log_producer_config_set_endpoint, "logs.test?a=1"), 0, endpoint},
        {"fragment", with(log_producer_config_set_endpoint, "logs.test#a"), 0, endpoint},
        {"user part", with(log_producer_config_set_endpoint, "user@logs.test"), 0, endpoint},
        {"backslash", with(log_producer_config_set_endpoint, "logs.test\\x"), 0, endpoint},
        {"blank", with(log_producer_config_set_endpoint, "logs .test"), 0, endpoint},
        {"control characters checked before the endpoint's form",
         with(log_producer_config_set_endpoint, "logs.test/\n"), 0, control},
        {"older rules first",
         [] {
             // Both a line feed in the project and a negative byte count: the older numbers rule
             // is reported, not the control character.
             auto c = valid_config();
             log_producer_config_set_project(c.get(), "p\n");
             c->packet_log_bytes = -1;
             return c;
         },
         0, "invalid producer config log merge and buffer params"},
        {"as many senders as allowed", with_senders(LOG_PRODUCER_MAX_SEND_THREADS), 1, nullptr},
        {"one sender more", with_senders(LOG_PRODUCER_MAX_SEND_THREADS + 1), 0,
         "invalid producer config send thread count"},
        {"a huge sender count", with_senders(INT32_MAX), 0, "invalid producer config send thread count"},
    };
    expect_validity(cases);
}

// A reset whose texts hold a control character changes nothing and says so.
TEST(ProducerConfigTest, ResetWithAControlCharacterChangesNothing)
{
    // applied says whether the reset should take effect; when any of its texts holds a control
    // character, nothing at all is applied.
    const struct {
        const char* name;
        const char* id;
        const char* secret;
        const char* token;
        bool applied;
    } cases[] = {
        {"clean", "id2", "secret2", "token2", true},
        {"line break in the token", "id2", "secret2", "t\r\nX: 1", false},
        {"tab in the id", "id\t2", nullptr, nullptr, false},
        {"delete in the secret", nullptr, "s\x7f", "token2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_ptr config = valid_config();
        const std::string out =
            capture_stdout([&] { log_producer_config_reset_security_token(config.get(), c.id, c.secret, c.token); });
        // A clean reset prints nothing and the new id and token are visible.
        if (c.applied) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(text(config->access_key_id), "id2");
            EXPECT_EQ(text(config->security_token), "token2");
        } else {
            EXPECT_NE(out.find("[ERROR] "), std::string::npos);
            EXPECT_NE(out.find("reset security token refused, control character in params\n"), std::string::npos);
            EXPECT_EQ(text(config->access_key_id), "id");
            EXPECT_EQ(text(config->access_key_secret), "secret");
            EXPECT_EQ(text(config->security_token), "<absent>");
        }
        // Either way the configuration stays valid, since a refused reset never stores a text that
        // the validity check would refuse.
        EXPECT_EQ(log_producer_config_is_valid(config.get()), 1);
    }
}

}  // namespace
