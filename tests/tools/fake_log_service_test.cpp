// The fake log service against requests built here, as the engine builds them (URL, headers in the
// engine's order, the four string-to-sign forms), with OpenSSL, libprotobuf, liblz4 and libcurl: a right
// request must be accepted and recorded intact, and each single fault refused with its status.
#include "fake_log_service.h"
#include "support/child_process.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <signal.h>

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The account these requests use; the default fake_log_service accepts requests carrying these
// names and signed with this id and secret, and the refusal cases change one of them at a time.
const std::string k_project = "vantel-evt-project-pclive";
const std::string k_logstore = "vantel-evt-logstore-pclive";
const std::string k_key_id = "APMW3vLkWu3JtG1yVf0xQm9o";
const std::string k_secret = "Tq7vR2mXo9LwZc4NbHs8YpKd3FgJe1";

// curl_global_init has to run before any easy handle exists, so an object at namespace scope calls
// it before the tests run and cleans up after them.
struct curl_global {
    curl_global() { curl_global_init(CURL_GLOBAL_ALL); }
    ~curl_global() { curl_global_cleanup(); }
} curl_global_instance;

// --- the client side, written here from the request's description ---

std::string md5_upper(const std::string& data)
{
    // EVP_Digest writes the 16 MD5 bytes; each becomes two upper-case hex digits, so the result
    // has 32 characters, and the service refuses the lower-case form (see the refusal cases).
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
    std::string out;
    char two[3];
    for (unsigned int i = 0; i < n; ++i) {
        // sizeof two is 3: two digits and the NUL that snprintf always writes.
        std::snprintf(two, sizeof two, "%02X", d[i]);
        out += two;
    }
    return out;
}

std::string sign(const std::string& secret, const std::string& text)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // HMAC-SHA1 gives 20 bytes; base64 turns them into 28 characters ending in one '=', well
    // inside the 64-byte buffer, and the returned length leaves out the NUL.
    HMAC(EVP_sha1(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), d, &n);
    unsigned char b64[64];
    int len = EVP_EncodeBlock(b64, d, int(n));
    return std::string(reinterpret_cast<char*>(b64), std::size_t(len));
}

std::string http_date(std::time_t t)
{
    std::tm tm{};
    // gmtime_r gives UTC, so the text ends in GMT whatever the local time zone; %a and %b use the
    // locale's names, and this file never sets a locale.
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

std::string lz4(const std::string& raw)
{
    // LZ4_compressBound is the worst case, so the one-shot compression cannot run out of room; the
    // string is then cut to the real size, or to empty when the compressor returns 0 for failure.
    std::string out(std::size_t(LZ4_compressBound(int(raw.size()))), '\0');
    int n = LZ4_compress_default(raw.data(), out.data(), int(raw.size()), int(out.size()));
    out.resize(std::size_t(n > 0 ? n : 0));
    return out;
}

std::string string_to_sign(const std::string& md5, const std::string& date, const std::string& token,
                           const std::string& raw_size, const std::string& logstore, bool compressed)
{
    // Layout: verb, Content-MD5, Content-Type, Date, the signed headers in alphabetical order,
    // then the resource path; x-acs-security-token appears only with a token and
    // x-log-compresstype only when compressed, so compressed with a token signs five header lines
    // and the plain form three.
    char text[2048];
    const char* raw = raw_size.c_str();
    if (compressed && token.empty())
        std::snprintf(text, sizeof text,
                      "POST\n%s\napplication/x-protobuf\n%s\nx-log-apiversion:0.6.0\nx-log-bodyrawsize:%s\n"
                      "x-log-compresstype:lz4\nx-log-signaturemethod:hmac-sha1\n/logstores/%s/shards/lb",
                      md5.c_str(), date.c_str(), raw, logstore.c_str());
    else if (compressed)
        std::snprintf(text, sizeof text,
                      "POST\n%s\napplication/x-protobuf\n%s\nx-acs-security-token:%s\nx-log-apiversion:0.6.0\n"
                      "x-log-bodyrawsize:%s\nx-log-compresstype:lz4\nx-log-signaturemethod:hmac-sha1\n"
                      "/logstores/%s/shards/lb",
                      md5.c_str(), date.c_str(), token.c_str(), raw, logstore.c_str());
    else if (token.empty())
        std::snprintf(text, sizeof text,
                      "POST\n%s\napplication/x-protobuf\n%s\nx-log-apiversion:0.6.0\nx-log-bodyrawsize:%s\n"
                      "x-log-signaturemethod:hmac-sha1\n/logstores/%s/shards/lb",
                      md5.c_str(), date.c_str(), raw, logstore.c_str());
    else
        std::snprintf(text, sizeof text,
                      "POST\n%s\napplication/x-protobuf\n%s\nx-acs-security-token:%s\nx-log-apiversion:0.6.0\n"
                      "x-log-bodyrawsize:%s\nx-log-signaturemethod:hmac-sha1\n/logstores/%s/shards/lb",
                      md5.c_str(), date.c_str(), token.c_str(), raw, logstore.c_str());
    return text;
}

// What the client puts into one request; build() turns it into URL, header lines and body.
struct put_logs {
    // The defaults make a right request; each refusal case changes one field before build() signs
    // it.
    std::string project = k_project;
    std::string logstore = k_logstore;
    std::string key_id = k_key_id;
    std::string secret = k_secret;
    std::string token;
    std::string body;
    std::uint64_t raw_size = 0;
    bool compressed = true;
    // The date is taken when the object is made, from this machine's clock; the service compares
    // it with its own clock.
    std::string date = http_date(std::time(nullptr));
    std::string md5;            // empty: the body's
    std::string raw_size_text;  // empty: raw_size in decimal
};

// raw_size is the uncompressed length, which the service compares with the size the body
// decompresses to.
put_logs lz4_request(const std::string& message)
{
    put_logs p;
    p.body = lz4(message);
    p.raw_size = message.size();
    return p;
}

put_logs raw_request(const std::string& message)
{
    put_logs p;
    p.body = message;
    p.raw_size = message.size();
    // Uncompressed requests leave x-log-compresstype out of both the headers and the string to
    // sign.
    p.compressed = false;
    return p;
}

struct http_request {
    std::string method = "POST";
    std::string url;
    std::vector<std::string> headers;  // "Name:value", in order
    std::string body;
};

// The MD5 and raw size text are worked out once and used both for the signature and for the
// headers sent, so an override in p.md5 or p.raw_size_text still signs correctly and is refused by
// a content check, not as a signature mismatch.
http_request build(const put_logs& p, int port)
{
    std::string md5 = p.md5.empty() ? md5_upper(p.body) : p.md5;
    std::string raw_size = p.raw_size_text.empty() ? std::to_string(p.raw_size) : p.raw_size_text;
    std::string endpoint = "localhost:" + std::to_string(port);
    std::string signature = sign(p.secret, string_to_sign(md5, p.date, p.token, raw_size, p.logstore, p.compressed));
    http_request r;
    r.url = "http://" + p.project + "." + endpoint + "/logstores/" + p.logstore + "/shards/lb";
    r.headers.push_back("Content-Type:application/x-protobuf");
    r.headers.push_back("x-log-apiversion:0.6.0");
    if (p.compressed)
        r.headers.push_back("x-log-compresstype:lz4");
    if (!p.token.empty())
        r.headers.push_back("x-acs-security-token:" + p.token);
    r.headers.push_back("x-log-signaturemethod:hmac-sha1");
    r.headers.push_back("Date:" + p.date);
    r.headers.push_back("Content-MD5:" + md5);
    r.headers.push_back("Content-Length:" + std::to_string(p.body.size()));
    r.headers.push_back("x-log-bodyrawsize:" + raw_size);
    r.headers.push_back("Host:" + p.project + "." + endpoint);
    r.headers.push_back("Authorization:LOG " + p.key_id + ":" + signature);
    r.body = p.body;
    return r;
}

// A header matches on "Name:" with the case as written and every match is replaced; when none
// matches, nothing is added.
void replace_header(http_request& r, const std::string& name, const std::string& line)
{
    for (auto& h : r.headers)
        if (h.compare(0, name.size() + 1, name + ":") == 0)
            h = line;
}

// Same match as replace_header; erase-remove drops every line with that name.
void remove_header(http_request& r, const std::string& name)
{
    r.headers.erase(std::remove_if(r.headers.begin(), r.headers.end(),
                                   [&](const std::string& h) {
                                       return h.compare(0, name.size() + 1, name + ":") == 0;
                                   }),
                    r.headers.end());
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct http_answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order

    // Returns the first match; a missing header and an empty value both give "".
    std::string header(const std::string& name) const
    {
        for (const auto& h : headers)
            if (h.first == name)
                return h.second;
        return std::string();
    }
    // Names in arrival order, so a test can compare which x-log- headers an answer carried, not
    // only their values.
    std::vector<std::string> x_log_names() const
    {
        std::vector<std::string> names;
        for (const auto& h : headers)
            if (h.first.compare(0, 6, "x-log-") == 0)
                names.push_back(h.first);
        return names;
    }
    // Only a JSON object holding both errorCode and errorMessage as strings counts; anything else
    // gives the placeholder, which is how the process test sees a scripted body that has no
    // errorMessage.
    std::string error_code() const
    {
        rapidjson::Document d;
        d.Parse(body.c_str());
        if (d.HasParseError() || !d.IsObject() || !d.HasMember("errorCode") || !d["errorCode"].IsString() ||
            !d.HasMember("errorMessage") || !d["errorMessage"].IsString())
            return "(no JSON error body)";
        return d["errorCode"].GetString();
    }
};

size_t collect_body(char* data, size_t size, size_t count, void* out)
{
    // Returning fewer bytes than given would make curl abort the transfer with a write error.
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

size_t collect_header(char* data, size_t size, size_t count, void* out)
{
    // curl calls this once per header line, the status line and the closing blank line included;
    // those have no colon and are skipped.
    std::string line(data, size * count);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::size_t start = line.find_first_not_of(' ', colon + 1);
        std::size_t end = line.find_last_not_of("\r\n");
        // For "X-Log-Time:  123\r\n" the name becomes "x-log-time" and the value "123"; for
        // "Name:\r\n" start is the '\r' and end the colon, so end < start and the value is "".
        std::string value = start == std::string::npos || end < start ? "" : line.substr(start, end - start + 1);
        static_cast<http_answer*>(out)->headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    return size * count;
}

http_answer send(const http_request& r)
{
    http_answer a;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    // Headers given here replace curl's own lines of the same name.
    for (const auto& h : r.headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (r.method != "GET") {
        // POST is set for every method but GET, so a custom verb still sends the body;
        // CURLOPT_POSTFIELDS does not copy, and r.body lives until this call returns.
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(r.body.size()));
    }
    // CURLOPT_CUSTOMREQUEST changes only the method word; the body settings above stay.
    if (r.method != "GET" && r.method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    // Several threads send at once in one test; without this flag curl may use signals for its
    // time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A hung service fails the request after 60 s instead of hanging the test.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a);
    a.code = curl_easy_perform(curl);
    // With no answer at all, as with a dropped connection, the status stays 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return a;
}

http_answer control(int port, const std::string& path_and_query, const std::string& body = "")
{
    http_request r;
    // A header-less POST to the plain loopback address; the control resources read their arguments
    // from the query and the body.
    r.url = "http://127.0.0.1:" + std::to_string(port) + path_and_query;
    r.body = body;
    return send(r);
}

// A group with every field the engine writes: logs with several contents (one with zero bytes, one
// with a key long enough for a two-byte length), topic, source and tags.
qxtest::LogGroup make_group(int logs, const std::string& tag = "t")
{
    qxtest::LogGroup g;
    for (int i = 0; i < logs; ++i) {
        qxtest::Log* log = g.add_logs();
        // Log i gets the fixed base plus i, so logs(2) has 1796543960.
        log->set_time(1796543958u + unsigned(i));
        auto* c = log->add_contents();
        c->set_key("event_id");
        c->set_value(tag + "-" + std::to_string(i));
        c = log->add_contents();
        c->set_key(std::string(128, 'k'));
        // The explicit length keeps the NUL inside the value; built from the literal alone, the
        // string would stop before it.
        c->set_value(std::string("zero\0byte", 9));
    }
    g.set_topic("topic");
    g.set_source("zozeririz");
    auto* t = g.add_logtags();
    t->set_key("app_key");
    t->set_value("61830475");
    t = g.add_logtags();
    t->set_key("__pack_id__");
    t->set_value("0123456789ABCDEF-A");
    return g;
}

class fake_log_service_test : public ::testing::Test {
protected:
    // ASSERT_TRUE ends the test at once when the service cannot start.
    void SetUp() override { ASSERT_TRUE(service.start()); }
    qxtest::fake_log_service service;
};

// --- the signing algorithm, anchored on values computed with the openssl command line ---

// The smallest LogGroup: one log, time 1263563523, content a=b.
const std::string k_anchor_body("\x0a\x0e\x08\x83\xe6\xc1\xda\x04\x12\x06\x0a\x01\x61\x12\x01\x62", 16);
// The MD5 and date of the anchor body, checked below; k_anchor_time is the instant k_anchor_date
// shows, in seconds.
const std::string k_anchor_md5 = "B5E8C43E6DA52E585D0758E0A3BC2DF7";
const std::string k_anchor_date = "Sun, 06 Dec 2026 07:59:18 GMT";
const std::time_t k_anchor_time = 1796543958;

TEST(put_logs_signature, the_four_string_to_sign_forms_match_openssl)
{
    // The anchor body is 16 bytes long, hence the raw size "16" in every case below.
    EXPECT_EQ(md5_upper(k_anchor_body), k_anchor_md5);
    EXPECT_EQ(http_date(k_anchor_time), k_anchor_date);
    struct {
        bool compressed;
        const char* token;
        const char* signature;
    } cases[] = {
        {false, "", "JwWCcbJerNaoUBhc4ONctwL9Qak="},
        {true, "", "FERfpFIY2g0e70/5ylhw5y2C8RQ="},
        {true, "tok-123", "925hVNdcYqCqhv9J7LHbLbcXlC4="},
        {false, "tok-123", "BiPxW41GNV+LsTt5M8Ocx76ZwU4="},
    };
    // The streamed flag and token name the failing case in the output.
    for (const auto& c : cases)
        EXPECT_EQ(sign(k_secret, string_to_sign(k_anchor_md5, k_anchor_date, c.token, "16", k_logstore, c.compressed)),
                  c.signature)
            << c.compressed << " " << c.token;
}

TEST_F(fake_log_service_test, accepts_the_request_signed_with_the_openssl_values)
{
    // The offset moves the service clock to the anchor time, so the fixed anchor Date is not
    // refused as expired.
    service.set_clock_offset(std::int64_t(k_anchor_time) - std::int64_t(std::time(nullptr)));
    http_request r;
    r.url = "http://" + k_project + "." + service.endpoint() + "/logstores/" + k_logstore + "/shards/lb";
    // Written by hand in the engine's order, uncompressed and without a token, so the first
    // signature of the table above applies.
    r.headers = {"Content-Type:application/x-protobuf",
                 "x-log-apiversion:0.6.0",
                 "x-log-signaturemethod:hmac-sha1",
                 "Date:" + k_anchor_date,
                 "Content-MD5:" + k_anchor_md5,
                 "Content-Length:16",
                 "x-log-bodyrawsize:16",
                 "Host:" + k_project + "." + service.endpoint(),
                 "Authorization:LOG " + k_key_id + ":JwWCcbJerNaoUBhc4ONctwL9Qak="};
    r.body = k_anchor_body;
    http_answer a = send(r);
    ASSERT_EQ(a.status, 200) << a.body;
    // Read right after the answer without a wait_for call, so the group has to be recorded before
    // the answer is sent.
    ASSERT_EQ(service.group_count(), 1u);
    const qxtest::LogGroup g = service.groups()[0].group;
    ASSERT_EQ(g.logs_size(), 1);
    EXPECT_EQ(g.logs(0).time(), 1263563523u);
    ASSERT_EQ(g.logs(0).contents_size(), 1);
    EXPECT_EQ(g.logs(0).contents(0).key(), "a");
    EXPECT_EQ(g.logs(0).contents(0).value(), "b");

    // One character of the signature changed: refused.
    replace_header(r, "Authorization", "Authorization:LOG " + k_key_id + ":JwWCcbJerNaoUBhc4ONctwL9Qak+");
    // Only the last signature character differs ('=' became '+'): 401, and the group count stays
    // at 1.
    EXPECT_EQ(send(r).status, 401);
    EXPECT_EQ(service.group_count(), 1u);
}

// --- accepted requests ---

TEST_F(fake_log_service_test, accepts_an_lz4_request_and_records_every_field)
{
    qxtest::LogGroup sent = make_group(3);
    std::string message = sent.SerializeAsString();
    put_logs p = lz4_request(message);
    http_request r = build(p, service.port());
    http_answer a = send(r);

    ASSERT_EQ(a.code, CURLE_OK);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(a.body.empty());
    std::string id = a.header("x-log-requestid");
    EXPECT_FALSE(id.empty());
    // x-log-time is the service clock in seconds; without an offset it lies within a minute of
    // this machine's clock.
    long long service_clock = std::atoll(a.header("x-log-time").c_str());
    EXPECT_LE(std::llabs(service_clock - (long long)std::time(nullptr)), 60);

    ASSERT_TRUE(service.wait_for_groups(1, 10000));
    auto groups = service.groups();
    ASSERT_EQ(groups.size(), 1u);
    const qxtest::received_group& g = groups[0];
    EXPECT_EQ(g.project, k_project);
    EXPECT_EQ(g.logstore, k_logstore);
    EXPECT_TRUE(g.compressed);
    // body is what went over the wire (compressed), raw is what it decompressed to, and the parsed
    // group serializes back to the same bytes.
    EXPECT_EQ(g.body, p.body);
    EXPECT_EQ(g.raw, message);
    EXPECT_EQ(g.group.SerializeAsString(), message);
    ASSERT_EQ(g.group.logs_size(), 3);
    EXPECT_EQ(g.group.logs(2).time(), 1796543960u);
    EXPECT_EQ(g.group.logs(2).contents(0).value(), "t-2");
    EXPECT_EQ(g.group.logs(2).contents(1).key(), std::string(128, 'k'));
    EXPECT_EQ(g.group.logs(2).contents(1).value(), std::string("zero\0byte", 9));
    EXPECT_EQ(g.group.topic(), "topic");
    EXPECT_EQ(g.group.source(), "zozeririz");
    ASSERT_EQ(g.group.logtags_size(), 2);
    EXPECT_EQ(g.group.logtags(1).value(), "0123456789ABCDEF-A");
    // Header names are looked up in lower case; a missing one shows as "(missing)" so it cannot be
    // mistaken for an empty value.
    auto header = [&](const char* name) {
        auto it = g.headers.find(name);
        return it == g.headers.end() ? std::string("(missing)") : it->second;
    };
    EXPECT_EQ(header("content-md5"), md5_upper(p.body));
    EXPECT_EQ(header("x-log-bodyrawsize"), std::to_string(message.size()));
    EXPECT_EQ(header("date"), p.date);
    EXPECT_EQ(header("host"), k_project + "." + service.endpoint());

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 200);
    // The request id in the record equals the one the answer carried.
    EXPECT_EQ(requests[0].request_id, id);
    EXPECT_EQ(requests[0].target, "/logstores/" + k_logstore + "/shards/lb");
    EXPECT_FALSE(requests[0].scripted);
    EXPECT_EQ(service.log_count(), 3u);
    EXPECT_EQ(service.refused_count(), 0u);
}

TEST_F(fake_log_service_test, accepts_an_uncompressed_request)
{
    std::string message = make_group(2).SerializeAsString();
    http_answer a = send(build(raw_request(message), service.port()));
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(service.group_count(), 1u);
    EXPECT_FALSE(service.groups()[0].compressed);
    EXPECT_EQ(service.groups()[0].raw, message);
}

TEST_F(fake_log_service_test, accepts_a_full_packet)
{
    // The reporter's packet: 4096 logs, a body of several hundred KiB (sent with "Expect: 100-continue").
    qxtest::LogGroup sent = make_group(4096);
    // A fixed-seed linear congruential generator adds 64 letters from 'a' to 'z' to each log, so
    // the body is large after compression and the same on each run.
    unsigned state = 12345;
    for (auto& log : *sent.mutable_logs()) {
        std::string noise;
        for (int i = 0; i < 64; ++i) {
            state = state * 1103515245u + 12345u;
            noise += char('a' + (state >> 16) % 26);
        }
        log.mutable_contents(0)->mutable_value()->append(noise);
    }
    std::string message = sent.SerializeAsString();
    put_logs p = lz4_request(message);
    // Guards the premise: the compressed body really exceeds 256 KiB.
    ASSERT_GT(p.body.size(), 256u * 1024);
    EXPECT_EQ(send(build(p, service.port())).status, 200);
    // The counts are read without waiting, as the 200 above has already arrived.
    ASSERT_EQ(service.log_count(), 4096u);
    EXPECT_EQ(service.groups()[0].group.SerializeAsString(), message);
}

TEST(fake_log_service_token, a_security_token_is_signed_and_must_match)
{
    qxtest::log_service_account account;
    account.security_token = "tok-123";
    qxtest::fake_log_service service(account);
    ASSERT_TRUE(service.start());
    std::string message = make_group(1).SerializeAsString();
    for (bool compressed : {true, false}) {
        // Per form: the right token is accepted; a wrong token or none is refused as Unauthorized,
        // so two groups, one per form, are delivered.
        put_logs p = compressed ? lz4_request(message) : raw_request(message);
        p.token = "tok-123";
        EXPECT_EQ(send(build(p, service.port())).status, 200) << compressed;
        p.token = "tok-456";
        EXPECT_EQ(send(build(p, service.port())).error_code(), "Unauthorized");
        // An empty token leaves out the header and signs the token-less form, a right signature
        // for a request that lacks the token the account needs.
        p.token = "";
        EXPECT_EQ(send(build(p, service.port())).error_code(), "Unauthorized");
    }
    EXPECT_EQ(service.group_count(), 2u);
}

// --- refusals: one fault each, everything else right ---

struct refusal_case {
    // One row: which fault is made, either in the request data or on the finished wire request,
    // and the status and errorCode expected for it.
    const char* name;
    std::function<void(put_logs&)> change_request;   // before signing
    std::function<void(http_request&)> change_wire;  // after signing
    long status;
    const char* error_code;
    const char* message_part = "";  // where one error code covers several checks: which one refused
};

TEST_F(fake_log_service_test, refuses_each_fault_with_its_status_and_error)
{
    // The shared base: an LZ4 body holding two logs, with its true raw size.
    const std::string message = make_group(2).SerializeAsString();
    const std::string compressed = lz4(message);
    auto none = [](put_logs&) {};
    auto no_wire = [](http_request&) {};
    const refusal_case cases[] = {
        {"wrong secret", [](put_logs& p) { p.secret = "not-the-secret"; }, no_wire, 401, "SignatureNotMatch"},
        {"raw size changed after signing", none,
         [&](http_request& r) {
             // The raw size is part of the string to sign, so changing it after signing is refused
             // as SignatureNotMatch, not as a body error.
             replace_header(r, "x-log-bodyrawsize", "x-log-bodyrawsize:" + std::to_string(message.size() + 1));
         },
         401, "SignatureNotMatch"},
        {"Date changed after signing", none,
         [](http_request& r) { replace_header(r, "Date", "Date:" + http_date(std::time(nullptr) - 5)); }, 401,
         "SignatureNotMatch"},
        {"compression header added after signing",
         [&](put_logs& p) {
             // Signed as uncompressed but sending LZ4 bytes; the header goes in at index 2, after
             // Content-Type and x-log-apiversion, where build puts it for a compressed request.
             p.compressed = false;
             p.body = compressed;
         },
         [](http_request& r) { r.headers.insert(r.headers.begin() + 2, "x-log-compresstype:lz4"); }, 401,
         "SignatureNotMatch"},
        {"unknown access key id", [](put_logs& p) { p.key_id = "NOBODY"; }, no_wire, 401, "Unauthorized"},
        {"token not expected", [](put_logs& p) { p.token = "tok"; }, no_wire, 401, "Unauthorized"},
        {"Authorization without LOG", none,
         [](http_request& r) { replace_header(r, "Authorization", "Authorization:" + k_key_id + ":abc"); }, 401,
         "Unauthorized"},
        {"Content-MD5 of other bytes", [](put_logs& p) { p.md5 = md5_upper("other"); }, no_wire, 400,
         "ContentMD5Mismatch"},
        {"Content-MD5 in lower case", [](put_logs& p) { p.md5 = lower(md5_upper(p.body)); }, no_wire, 400,
         "ContentMD5Mismatch"},
        {"LZ4 raw size one too large", [](put_logs& p) { p.raw_size += 1; }, no_wire, 400, "PostBodyInvalid",
         "decompress to x-log-bodyrawsize"},
        {"LZ4 raw size one too small", [](put_logs& p) { p.raw_size -= 1; }, no_wire, 400, "PostBodyInvalid",
         "decompress to x-log-bodyrawsize"},
        {"raw body size differs",
         [&](put_logs& p) {
             // The whole request becomes uncompressed, so the raw size has to equal the body size
             // and is one too large.
             p = raw_request(message);
             p.raw_size += 1;
         },
         no_wire, 400, "PostBodyInvalid", "differs from the body size"},
        {"LZ4 body cut short", [](put_logs& p) { p.body.resize(p.body.size() - 3); }, no_wire, 400, "PostBodyInvalid",
         "decompress"},
        {"body not LZ4", [&](put_logs& p) { p.body = std::string(40, '\xff'); }, no_wire, 400, "PostBodyInvalid",
         "decompress"},
        {"raw size beyond the limit", [](put_logs& p) { p.raw_size = qxtest::max_raw_body_size + 1; }, no_wire, 400,
         "PostBodyTooLarge"},
        {"raw size not a number", [](put_logs& p) { p.raw_size_text = "12x"; }, no_wire, 400, "ParameterInvalid"},
        {"raw size negative", [](put_logs& p) { p.raw_size_text = "-1"; }, no_wire, 400, "ParameterInvalid"},
        {"LZ4 of what is not a LogGroup",
         [](put_logs& p) {
             // Sized and compressed correctly, so only the parse of the decompressed bytes fails.
             std::string junk("\x0a\x10\x08\x01", 4);
             p.body = lz4(junk);
             p.raw_size = junk.size();
         },
         no_wire, 400, "PostBodyInvalid", "not a LogGroup"},
        {"uncompressed body not a LogGroup", [](put_logs& p) { p = raw_request("not a log group"); }, no_wire, 400,
         "PostBodyInvalid", "not a LogGroup"},
        {"a Log without its time",
         [](put_logs& p) { p = raw_request(std::string("\x0a\x06\x12\x04\x0a\x00\x12\x00", 8)); }, no_wire, 400,
         "PostBodyInvalid", "not a LogGroup"},
        {"Date an hour behind", [](put_logs& p) { p.date = http_date(std::time(nullptr) - 3600); }, no_wire, 400,
         "RequestTimeExpired"},
        {"Date an hour ahead", [](put_logs& p) { p.date = http_date(std::time(nullptr) + 3600); }, no_wire, 400,
         "RequestTimeExpired"},
        {"Date not RFC 1123", [](put_logs& p) { p.date = "2026-12-06T07:59:18Z"; }, no_wire, 400, "ParameterInvalid"},
        {"Date with the wrong day name",
         [](put_logs& p) {
             // Puts the first day name that differs from the current one, so the date is well
             // formed and current but names the wrong weekday.
             static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
             for (const char* d : days)
                 if (p.date.compare(0, 3, d) != 0) {
                     p.date.replace(0, 3, d);
                     break;
                 }
         },
         no_wire, 400, "ParameterInvalid"},
        {"x-log-apiversion missing", none, [](http_request& r) { remove_header(r, "x-log-apiversion"); }, 400,
         "ParameterInvalid"},
        {"x-log-bodyrawsize missing", none, [](http_request& r) { remove_header(r, "x-log-bodyrawsize"); }, 400,
         "ParameterInvalid"},
        {"Content-MD5 missing", none, [](http_request& r) { remove_header(r, "Content-MD5"); }, 400,
         "ParameterInvalid"},
        {"Date given twice", none,
         [](http_request& r) { r.headers.push_back("Date:" + http_date(std::time(nullptr))); }, 400,
         "ParameterInvalid"},
        {"Content-Type not protobuf", none,
         [](http_request& r) { replace_header(r, "Content-Type", "Content-Type:application/json"); }, 400,
         "ParameterInvalid"},
        {"unknown compression", none,
         [](http_request& r) { replace_header(r, "x-log-compresstype", "x-log-compresstype:deflate"); }, 400,
         "ParameterInvalid"},
        {"unknown signature method", none,
         [](http_request& r) { replace_header(r, "x-log-signaturemethod", "x-log-signaturemethod:hmac-sha256"); }, 400,
         "ParameterInvalid"},
        {"unknown project", [](put_logs& p) { p.project = "other-project"; }, no_wire, 404, "ProjectNotExist"},
        {"Host without a project", none, [](http_request& r) { replace_header(r, "Host", "Host:localhost"); }, 400,
         "InvalidHost"},
        {"unknown logstore", [](put_logs& p) { p.logstore = "other-logstore"; }, no_wire, 404, "LogStoreNotExist"},
        {"another resource", none, [](http_request& r) { r.url.replace(r.url.find("/shards/lb"), 10, "/shards/0"); },
         404, "InvalidRequestURI"},
        {"PUT instead of POST", none, [](http_request& r) { r.method = "PUT"; }, 405, "MethodNotAllowed"},
    };
    // The number of requests sent so far, so wait_for_requests(n) waits for this case's record.
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh request, so faults never pile up, and its Date is taken
        // now.
        put_logs p;
        p.body = compressed;
        p.raw_size = message.size();
        // Data changes come before build() signs, so only the intended fault is wrong; wire
        // changes come after, and the signature no longer covers them.
        c.change_request(p);
        http_request r = build(p, service.port());
        c.change_wire(r);
        http_answer a = send(r);
        ++n;
        ASSERT_EQ(a.code, CURLE_OK);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(a.error_code(), c.error_code) << a.body;
        // An empty message_part is found at position 0 in any body, so rows without one pass this
        // check.
        EXPECT_NE(a.body.find(c.message_part), std::string::npos) << a.body;
        EXPECT_FALSE(a.header("x-log-requestid").empty());
        EXPECT_FALSE(a.header("x-log-time").empty());
        // Waits for the record first, so requests().back() belongs to this case.
        ASSERT_TRUE(service.wait_for_requests(n, 10000));
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), n);
        EXPECT_EQ(requests.back().verdict.error_code, c.error_code);
        EXPECT_EQ(requests.back().status, c.status);
    }
    EXPECT_EQ(service.group_count(), 0u);
    // Every case was refused and none delivered a group.
    EXPECT_EQ(service.refused_count(), n);

    // The unchanged request passes: every refusal above came from its one fault.
    put_logs p;
    p.body = compressed;
    p.raw_size = message.size();
    EXPECT_EQ(send(build(p, service.port())).status, 200);
    EXPECT_EQ(service.group_count(), 1u);
}

TEST_F(fake_log_service_test, the_service_clock_decides_expiry_and_is_sent_as_x_log_time)
{
    // With the service one hour ahead, a Date taken from this machine's clock is an hour behind
    // and expired.
    service.set_clock_offset(3600);
    std::string message = make_group(1).SerializeAsString();
    put_logs p = lz4_request(message);
    http_answer a = send(build(p, service.port()));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.error_code(), "RequestTimeExpired");
    long long service_clock = std::atoll(a.header("x-log-time").c_str());
    // x-log-time follows the shifted clock: minus the 3600 s it lies within a minute of this
    // machine's clock.
    EXPECT_LE(std::llabs(service_clock - 3600 - (long long)std::time(nullptr)), 60);

    p.date = http_date(std::time_t(service_clock));  // a client that followed the service clock
    EXPECT_EQ(send(build(p, service.port())).status, 200);

    service.set_clock_offset(0);
    // With the offset gone, a 60 s window refuses a Date 600 s ahead.
    service.set_time_window(60);
    p.date = http_date(std::time(nullptr) + 600);
    EXPECT_EQ(send(build(p, service.port())).error_code(), "RequestTimeExpired");
}

// --- scripted answers ---

TEST_F(fake_log_service_test, scripted_answers_arrive_as_scripted_in_order_then_checked_answers_resume)
{
    const std::string busy = R"({"errorCode":"ServerBusy","errorMessage":"busy"})";
    // Scripted answers queue in order; the 2 below queues that answer twice, so 1 + 2 + 1 + 1 = 5
    // are left.
    service.script({503, busy, {{"x-log-requestid", "R-1"}, {"x-log-time", "1500000000"}}});
    service.script({500, "", {}}, 2);
    service.script({403, R"({"errorCode":"WriteQuotaExceed","errorMessage":"quota"})", {{"x-log-requestid", "R-2"}}});
    service.script({200, "", {{"x-log-requestid", "R-3"}}});
    EXPECT_EQ(service.scripted_left(), 5u);
    http_request r = build(lz4_request(make_group(1).SerializeAsString()), service.port());

    http_answer a = send(r);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, busy);
    EXPECT_EQ(a.header("x-log-requestid"), "R-1");
    EXPECT_EQ(a.header("x-log-time"), "1500000000");
    // Exactly the two scripted headers: the service adds no x-log- header of its own to a scripted
    // answer.
    EXPECT_EQ(a.x_log_names().size(), 2u);

    for (int i = 0; i < 2; ++i) {
        a = send(r);
        EXPECT_EQ(a.status, 500);
        EXPECT_TRUE(a.body.empty());
        EXPECT_TRUE(a.x_log_names().empty()) << "no request id, no service time";
    }
    a = send(r);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.error_code(), "WriteQuotaExceed");
    EXPECT_EQ(a.x_log_names(), std::vector<std::string>{"x-log-requestid"});
    a = send(r);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("x-log-requestid"), "R-3");
    EXPECT_EQ(service.scripted_left(), 0u);

    a = send(r);  // the queue is empty: the checked answer again
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.x_log_names(), (std::vector<std::string>{"x-log-requestid", "x-log-time"}));

    auto requests = service.requests();
    // Five scripted answers and the checked one.
    ASSERT_EQ(requests.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(requests[i].scripted) << i;
        // A scripted answer does not replace the checks: each right request still gets an accepted
        // verdict.
        EXPECT_TRUE(requests[i].verdict.accepted()) << "each request itself was right";
    }
    EXPECT_EQ(requests[0].request_id, "R-1");
    // The second answer scripted no request id, so its record has an empty one.
    EXPECT_EQ(requests[1].request_id, "");
    EXPECT_FALSE(requests[5].scripted);
    // Only the 2xx answers delivered a group.
    auto groups = service.groups();
    ASSERT_EQ(groups.size(), 2u);
    // Indexes 4 and 5: the scripted 200 and the checked 200; the scripted 5xx and 4xx delivered
    // nothing.
    EXPECT_EQ(groups[0].request_index, 4u);
    EXPECT_EQ(groups[1].request_index, 5u);
}

TEST_F(fake_log_service_test, a_scripted_answer_is_given_also_to_a_faulty_request)
{
    service.script({401, "", {{"x-log-requestid", "R"}}});
    put_logs p = lz4_request(make_group(1).SerializeAsString());
    p.secret = "wrong";
    // The scripted status is sent whatever the check decided.
    EXPECT_EQ(send(build(p, service.port())).status, 401);
    service.script({200, "", {}});
    EXPECT_EQ(send(build(p, service.port())).status, 200);
    EXPECT_EQ(service.group_count(), 0u) << "a faulty request delivers nothing, whatever it was answered";
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The verdict still tells why the check refused.
    EXPECT_EQ(requests[1].verdict.error_code, "SignatureNotMatch");
}

TEST_F(fake_log_service_test, a_dropped_connection_gets_no_answer)
{
    http_request r = build(lz4_request(make_group(1).SerializeAsString()), service.port());
    service.script(qxtest::scripted_response::dropped());
    // The timing check below shows that the second drop comes only after at least 200 ms.
    service.script(qxtest::scripted_response::dropped(200));
    http_answer a = send(r);
    // CURLE_GOT_NOTHING: the connection closed before any byte of an answer arrived.
    EXPECT_EQ(a.code, CURLE_GOT_NOTHING);
    EXPECT_EQ(a.status, 0);

    auto started = steady::now();
    a = send(r);
    EXPECT_EQ(a.code, CURLE_GOT_NOTHING);
    EXPECT_GE(steady::now() - started, 200ms);

    // The script queue is empty again, so the checked answer returns.
    EXPECT_EQ(send(r).status, 200);
    // A dropped request is recorded after its connection is shut down, so the client's next request
    // may be recorded first, or before it: wait for all three and look at what was recorded, not at
    // its order.
    ASSERT_TRUE(service.wait_for_requests(3, 10000));
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    int dropped = 0;
    for (const auto& q : requests) {
        if (q.dropped) {
            ++dropped;
            EXPECT_EQ(q.status, 0);
        } else {
            EXPECT_EQ(q.status, 200);
        }
    }
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(service.group_count(), 1u) << "a dropped request delivers nothing";
}

TEST_F(fake_log_service_test, a_delay_holds_the_answer_back)
{
    http_request r = build(lz4_request(make_group(1).SerializeAsString()), service.port());
    // The first scripted answer is a 200 held back 300 ms; in the brace form the fourth value is
    // the delay in milliseconds.
    service.script(qxtest::scripted_response::delayed(300));
    service.script({503, "", {{"x-log-requestid", "D"}}, 300});
    auto started = steady::now();
    EXPECT_EQ(send(r).status, 200);
    EXPECT_GE(steady::now() - started, 300ms);
    started = steady::now();
    http_answer a = send(r);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.header("x-log-requestid"), "D");
    EXPECT_GE(steady::now() - started, 300ms);
}

TEST(fake_log_service_stop, stop_cuts_a_delay_short)
{
    qxtest::fake_log_service service;
    ASSERT_TRUE(service.start());
    // A 600000 ms delay, far beyond the 60 s bound checked below.
    service.script({500, "", {}, 600000});
    http_request r = build(lz4_request(make_group(1).SerializeAsString()), service.port());
    std::thread client([&] { send(r); });
    // An arrival counts when the request is received; request_count only once it has been
    // answered, which the delay holds back.
    ASSERT_TRUE(service.wait_for_arrivals(1, 10000));
    EXPECT_EQ(service.request_count(), 0u) << "still held by the delay";
    auto started = steady::now();
    service.stop();
    client.join();
    EXPECT_LT(steady::now() - started, 60s);
    // The held request is recorded once stop() ends its delay.
    EXPECT_EQ(service.request_count(), 1u);
}

// --- waiting and counting under concurrent senders ---

TEST_F(fake_log_service_test, waits_for_what_concurrent_senders_delivered)
{
    // 4 × 5 × 10 = 200 logs in 20 groups, one request each.
    const int threads = 4, groups_per_thread = 5, logs_per_group = 10;
    // A 20 ms wait with nothing sent returns false instead of blocking.
    EXPECT_FALSE(service.wait_for_logs(1, 20)) << "nothing sent yet";
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < groups_per_thread; ++i) {
                std::string tag = std::to_string(t) + "." + std::to_string(i);
                if (send(build(lz4_request(make_group(logs_per_group, tag).SerializeAsString()), service.port()))
                        .status != 200)
                    ++failures;
            }
        });
    const std::size_t total = threads * groups_per_thread * logs_per_group;
    // The waits run while the senders may still be sending; the threads are joined only
    // afterwards.
    EXPECT_TRUE(service.wait_for_logs(total, 30000));
    EXPECT_TRUE(service.wait_for_groups(threads * groups_per_thread, 30000));
    EXPECT_TRUE(service.wait_for_requests(threads * groups_per_thread, 30000));
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(service.log_count(), total);
    // No log beyond the 200 sent arrives.
    EXPECT_FALSE(service.wait_for_logs(total + 1, 20));

    std::set<std::string> seen;
    for (const auto& g : service.groups())
        for (const auto& log : g.group.logs())
            EXPECT_TRUE(seen.insert(log.contents(0).value()).second) << "twice: " << log.contents(0).value();
    EXPECT_EQ(seen.size(), total);
    // The last log of the last group of the last thread.
    EXPECT_TRUE(seen.count("3.4-9"));

    service.clear_records();
    // clear_records resets the counters as well as the records.
    EXPECT_EQ(service.log_count(), 0u);
    EXPECT_TRUE(service.groups().empty());
    service.set_recording(false);
    EXPECT_EQ(send(build(lz4_request(make_group(2).SerializeAsString()), service.port())).status, 200);
    // Recording off, the counters still grow from 0 to 2 while no group or request is kept.
    EXPECT_TRUE(service.wait_for_logs(2, 10000)) << "counters go on without recording";
    EXPECT_TRUE(service.groups().empty());
    EXPECT_TRUE(service.requests().empty());
}

// --- pieces with a contract of their own ---

TEST(put_logs_date, parses_rfc_1123_dates_only)
{
    std::int64_t t = 0;
    EXPECT_TRUE(qxtest::parse_http_date("Sun, 06 Dec 2026 07:59:18 GMT", &t));
    EXPECT_EQ(t, 1796543958);
    EXPECT_TRUE(qxtest::parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT", &t));
    // The epoch itself parses to 0.
    EXPECT_EQ(t, 0);
    // A leap day is accepted, while 30 February below is refused.
    EXPECT_TRUE(qxtest::parse_http_date("Tue, 29 Feb 2028 23:59:59 GMT", &t));
    // Refused: another zone name, a wrong weekday, a day that does not exist, a one-digit day, a
    // lower-case month, hour 24, a trailing space and the empty string.
    for (const char* bad :
         {"Sun, 06 Dec 2026 07:59:18 UTC", "Mon, 06 Dec 2026 07:59:18 GMT", "Wed, 30 Feb 2028 10:00:00 GMT",
          "Sun, 6 Dec 2026 07:59:18 GMT", "Sun, 06 dec 2026 07:59:18 GMT", "Sun, 06 Dec 2026 24:00:00 GMT",
          "Sun, 06 Dec 2026 07:59:18 GMT ", ""})
        EXPECT_FALSE(qxtest::parse_http_date(bad, &t)) << bad;
}

TEST(scripted_response_query, reads_the_control_form)
{
    qxtest::scripted_response s;
    int times = 0;
    // Values are percent-decoded, so "R%3A1" becomes "R:1" and "%7B%7D" becomes "{}"; header may
    // be repeated and keeps its order.
    ASSERT_TRUE(qxtest::parse_scripted_response(
        "status=403&header=x-log-requestid:R%3A1&header=x-log-time:1500000000&delay_ms=250&times=3&body=%7B%7D", &s,
        &times));
    EXPECT_EQ(s.status, 403);
    EXPECT_EQ(s.headers, (qxtest::header_list{{"x-log-requestid", "R:1"}, {"x-log-time", "1500000000"}}));
    EXPECT_EQ(s.delay_ms, 250);
    EXPECT_EQ(times, 3);
    EXPECT_EQ(s.body, "{}");
    EXPECT_FALSE(s.drop);
    // Each parse starts from defaults: status returns to 0 and times to 1.
    ASSERT_TRUE(qxtest::parse_scripted_response("drop=1", &s, &times));
    EXPECT_TRUE(s.drop);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(times, 1);
    // Refused: status 99 or 600, a non-number, times 0, a negative delay, a header without a colon
    // or without a name, and an unknown field.
    for (const char* bad : {"status=99", "status=600", "status=abc", "times=0", "delay_ms=-1", "header=novalue",
                            "header=:v", "colour=red"})
        EXPECT_FALSE(qxtest::parse_scripted_response(bad, &s, &times)) << bad;
}

// --- the service as a child process ---

TEST(fake_log_service_process, serves_records_and_follows_its_control_resources)
{
    qxtest::temp_dir dir;
    std::string record = dir.path() + "/record.jsonl";
    qxtest::child_process child;
    // With --print-port the service prints its port as the first output line; --script queues one
    // answer before any request arrives.
    ASSERT_TRUE(child.start({FAKE_LOG_SERVICE_PATH, "--print-port", "--record", record, "--script",
                             "status=500&header=x-log-requestid:C1&body=first"}));
    std::string line;
    ASSERT_TRUE(child.read_line(line, 30000));
    // atoi gives 0 for a line that is not a number, which the next check catches.
    int port = std::atoi(line.c_str());
    ASSERT_GT(port, 0) << line;

    http_request r = build(lz4_request(make_group(2, "child").SerializeAsString()), port);
    http_answer a = send(r);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "first");
    EXPECT_EQ(a.header("x-log-requestid"), "C1");
    EXPECT_EQ(send(r).status, 200);

    // The control body becomes the scripted body, sent back byte for byte.
    EXPECT_EQ(control(port, "/control/script?status=401&header=x-log-requestid:C2", R"({"errorCode":"Unauthorized"})")
                  .status,
              200);
    a = send(r);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.error_code(), "(no JSON error body)") << "the scripted body as given, without errorMessage";
    EXPECT_EQ(a.body, R"({"errorCode":"Unauthorized"})");
    EXPECT_EQ(control(port, "/control/script?drop=1&times=2").status, 200);
    // /control/clear empties the two queued drops: the next request gets the checked 200, and the
    // counts in the wait reply below still include the requests made before it.
    EXPECT_EQ(control(port, "/control/clear").status, 200);
    EXPECT_EQ(send(r).status, 200);
    EXPECT_EQ(control(port, "/control/clock?offset=7200").status, 200);
    // A 7200 s offset makes the current Date expired.
    EXPECT_EQ(send(r).error_code(), "RequestTimeExpired");
    EXPECT_EQ(control(port, "/control/script?status=abc").status, 400);

    a = control(port, "/control/wait?logs=4&timeout_ms=30000");
    EXPECT_EQ(a.status, 200) << a.body;
    // Five requests: two checked 200s each delivered two logs, one refused for time, and two
    // scripted answers delivered nothing.
    EXPECT_EQ(a.body, "{\"requests\":5,\"groups\":2,\"logs\":4,\"refused\":1}\n");
    // Five logs never arrive, so the wait ends with 408 after 10 ms.
    EXPECT_EQ(control(port, "/control/wait?logs=5&timeout_ms=10").status, 408);

    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // One line per delivered log: two groups of two give four lines; lines[1] is the second log of
    // the first group, time 1796543959 and event_id "child-1".
    ASSERT_EQ(lines.size(), 4u);
    rapidjson::Document d;
    d.Parse(lines[1].c_str());
    ASSERT_FALSE(d.HasParseError()) << lines[1];
    EXPECT_EQ(std::string(d["project"].GetString()), k_project);
    EXPECT_EQ(std::string(d["logstore"].GetString()), k_logstore);
    EXPECT_EQ(std::string(d["source"].GetString()), "zozeririz");
    EXPECT_EQ(std::string(d["tags"]["app_key"].GetString()), "61830475");
    EXPECT_EQ(d["time"].GetUint(), 1796543959u);
    EXPECT_EQ(std::string(d["contents"]["event_id"].GetString()), "child-1");
    const auto& zero = d["contents"][std::string(128, 'k').c_str()];
    // The value is read with its length, so the NUL inside survives.
    EXPECT_EQ(std::string(zero.GetString(), zero.GetStringLength()), std::string("zero\0byte", 9));

    // SIGTERM is expected to end the service with exit code 0.
    kill(child.pid(), SIGTERM);
    int code = -1;
    ASSERT_TRUE(child.wait(30000, &code));
    EXPECT_EQ(code, 0);
}

TEST(fake_log_service_process, refuses_a_bad_option)
{
    qxtest::child_process child;
    // A port that is not a number makes the service exit with code 2.
    ASSERT_TRUE(child.start({FAKE_LOG_SERVICE_PATH, "--port", "http"}));
    int code = -1;
    ASSERT_TRUE(child.wait(30000, &code));
    EXPECT_EQ(code, 2);
}

}  // namespace
