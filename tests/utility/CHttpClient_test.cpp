/*
 * Tests CHttpClient's background file download against three kinds of server: a local fault server
 * that cuts, holds, redirects or slows its responses, an nginx instance, and a bare listening
 * socket. Each test starts DownloadFile_GetProgress, whose progress and finish callbacks feed a
 * Recorder. The test then waits on the Recorder's condition variable and checks the final code,
 * the destination bytes, any .part and .part.meta files left beside it, and the requests the fault
 * server logged. Fixtures register resources in SetUp, and tests add or replace them with put()
 * before a download. Parameterized suites cover the failure codes, the rules for resuming with a
 * validator, and stopping with or without keeping partial files.
 */
#include "utility/CHttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_fault_server.h"
#include "support/child_process.h"
#include "support/nginx_server.h"

namespace fs = std::filesystem;
using namespace QX_UTILITY;

namespace {

// Builds a repeatable body: each byte is bits 13 and up of the index times one constant plus the
// seed times another, cut to a char. The same size and seed always give the same string, so tests
// compare a download against a fresh call instead of storing the body, and different seeds keep
// resources apart.
std::string patterned(size_t size, unsigned seed)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = char((i * 2654435761u + seed * 40503u) >> 13);
    return body;
}

// Any stat failure counts as "not there", not only a missing file; the tests use it for the
// destination and its .part and .part.meta companions.
bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// What the callbacks of one download saw.
class Recorder {
public:
    // One progress call's download total and byte count; upload figures are not stored here, only
    // folded into m_uploadSeen.
    struct Report {
        long long total;
        long long now;
    };

    // The callback records under the mutex and wakes waiters, then calls onBytes after the lock is
    // released. onBytes may call into the client, for example setStopDownload from the transfer's
    // own thread, without holding the Recorder's mutex.
    CHttpClient::ProgressCallback progress(std::function<void(long long)> onBytes = {})
    {
        return [this, onBytes](long long total, long long now, long long ultotal, long long ulnow, void* user) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // A call after markDestroyed is still recorded but flagged, so a test can assert
                // that no callback outlived the client.
                if (m_destroyed)
                    m_lateCallback = true;
                m_reports.push_back({total, now});
                m_userSeen = user;
                // Sticky: once any report carries upload figures, this stays true for the rest of
                // the download.
                m_uploadSeen = m_uploadSeen || ultotal != 0 || ulnow != 0;
                m_changed.notify_all();
            }
            if (onBytes)
                onBytes(now);
        };
    }

    // Counts each call and keeps the last code, text, user pointer and calling thread; tests
    // assert the count is exactly 1 to show a transfer ends only once.
    CHttpClient::FinishCallback finish()
    {
        return [this](int code, const std::string& text, void* user) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_destroyed)
                m_lateCallback = true;
            ++m_finishes;
            m_code = code;
            m_text = text;
            m_userSeen = user;
            m_finishThread = std::this_thread::get_id();
            m_changed.notify_all();
        };
    }

    // Waits for the finish; false when it did not come within the bound.
    bool waitFinish(int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate makes a finish that arrived before the wait count at once and ignores
        // spurious wake-ups.
        return m_changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finishes > 0; });
    }

    // Only the latest report is compared, so a progress that falls back to 0 on a restart makes
    // the wait go on until the bytes are reached again.
    bool waitBytes(long long bytes, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(seconds),
                                  [&] { return !m_reports.empty() && m_reports.back().now >= bytes; });
    }

    void markDestroyed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_destroyed = true;
    }

    int code()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_code;
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    int finishes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finishes;
    }
    std::vector<Report> reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    void* userSeen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_userSeen;
    }
    bool uploadSeen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uploadSeen;
    }
    bool lateCallback()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lateCallback;
    }
    std::thread::id finishThread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finishThread;
    }

private:
    // Guards every field below; m_changed is notified under it on each callback.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
    int m_finishes = 0;
    // Stays -1 until a finish arrives.
    int m_code = -1;
    std::string m_text;
    void* m_userSeen = nullptr;
    bool m_uploadSeen = false;
    bool m_destroyed = false;
    bool m_lateCallback = false;
    // Default-constructed id until the first finish.
    std::thread::id m_finishThread;
};

// The progress reports of a download never pass the total and only rise, but for a fall to 0 when the
// file starts over.
void expectSaneProgress(const std::vector<Recorder::Report>& reports)
{
    // Reports with a total of 0 or less skip the upper bound, and a report of 0 may follow
    // anything. Example: now 0, 100, 0, 50 passes, while 0, 100, 50 fails at report 2.
    for (size_t i = 0; i < reports.size(); ++i) {
        if (reports[i].total > 0) {
            EXPECT_LE(reports[i].now, reports[i].total) << "report " << i;
        }
        if (i > 0 && reports[i].now != 0) {
            EXPECT_GE(reports[i].now, reports[i - 1].now) << "report " << i;
        }
    }
}

// A resource whose first `faults` requests hold the connection after hold_at bytes, until the server's
// release().
qxtest::http_resource heldResource(size_t size, unsigned seed, size_t hold_at, size_t faults, std::string etag = "")
{
    qxtest::http_resource resource;
    resource.body = patterned(size, seed);
    resource.etag = std::move(etag);
    resource.faults = faults;
    resource.fault_at = hold_at;
    // With stall set, the fault holds the connection open instead of ending the body there.
    resource.stall = true;
    return resource;
}

// Every test gets a fresh temp directory and fault server; SetUp registers the three resources the
// failure and retry tests share.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxtest::http_resource small;
        // 64 KiB with seed 2; the redirect, chunked and reuse tests compare against patterned(64 *
        // 1024, 2).
        small.body = patterned(64 * 1024, 2);
        small.etag = "\"small-1\"";
        m_server.put("small", small);
        // Cut on every request; without a validator, then with one (a partial file worth keeping).
        qxtest::http_resource cut;
        cut.body = patterned(256 * 1024, 3);
        cut.faults = 1000;
        // Half of 256 KiB is 131072, the offset the retry test expects in each later Range header.
        cut.fault_at = cut.body.size() / 2;
        m_server.put("cut", cut);
        cut.etag = "\"cut-1\"";
        m_server.put("cut-etag", cut);
    }

    // The default name is the destination; tests append ".part" and ".part.meta" to it to find the
    // partial file and its record.
    std::string dest(const std::string& name = "package.7z") const { return m_dir.path() + "/" + name; }

    // One download to its finish.
    int download(CHttpClient& client, const std::string& url, const std::string& path, Recorder& recorder,
                 bool keepPartial = true, std::function<void(long long)> onBytes = {})
    {
        // The fixture itself is the user pointer, so both callbacks can be checked to carry it.
        // When the call refuses at once, the finish must already carry the same code. The value
        // returned is always the finish's code, after waiting up to the Recorder's default 60 s.
        const int started = client.DownloadFile_GetProgress(url, path, this, recorder.progress(onBytes),
                                                            recorder.finish(), keepPartial);
        EXPECT_TRUE(recorder.waitFinish()) << url;
        EXPECT_EQ(recorder.finishes(), 1) << url;
        EXPECT_EQ(recorder.userSeen(), this);
        if (started != kHttpOk) {
            EXPECT_EQ(started, recorder.code());
        }
        return recorder.code();
    }

    // One download by a client of its own that stops itself from its progress callback once `at` bytes
    // are there (a partial file is left to resume).
    int downloadStoppedAt(const std::string& url, long long at)
    {
        CHttpClient client;
        Recorder recorder;
        // The progress callback runs on the transfer's thread and stops its own client. Capturing
        // client by reference holds because download() waits for the finish before the client
        // leaves scope.
        return download(client, url, dest(), recorder, true, [&client, at](long long now) {
            if (now >= at)
                client.setStopDownload(true);
        });
    }

    qxtest::temp_dir m_dir;
    qxtest::http_fault_server m_server;
};

// ---------------------------------------------------------------------------------------------------
// nginx

class HttpClientNginxTest : public HttpClientTest {
protected:
    // The ASSERTs end the test when the certificates or nginx cannot be set up, printing nginx's
    // error.
    void SetUp() override
    {
        HttpClientTest::SetUp();
        // Over 6 MiB, so a stop at 1 MiB leaves most of the file for the resuming client.
        m_body = patterned(6 * 1024 * 1024 + 123, 1);
        ASSERT_TRUE(qxtest::write_file(m_www.path() + "/setup.exe", m_body));
        ASSERT_TRUE(m_certificates.create());
        ASSERT_TRUE(m_nginx.start(m_www.path(), m_certificates.server_certificate(), m_certificates.server_key()))
            << m_nginx.error();
    }

    qxtest::temp_dir m_www;
    qxtest::test_certificates m_certificates;
    qxtest::nginx_server m_nginx;
    std::string m_body;
};

// A plain HTTP download from nginx must match byte for byte, leave no companions, end with a
// report equal to the size, and show no upload figures.
TEST_F(HttpClientNginxTest, CompleteDownloadIsByteIdenticalAndReportedOnTheClientsThread)
{
    CHttpClient client;
    client.SetTimeout(30);
    Recorder recorder;
    ASSERT_EQ(download(client, m_nginx.http_url("/setup.exe"), dest(), recorder), kHttpOk) << recorder.text();
    EXPECT_EQ(qxtest::read_file(dest()), m_body);
    EXPECT_FALSE(exists(dest() + ".part"));
    EXPECT_FALSE(exists(dest() + ".part.meta"));
    // The finish comes from a thread other than the test's, so the transfer runs in the
    // background.
    EXPECT_NE(recorder.finishThread(), std::this_thread::get_id());
    const auto reports = recorder.reports();
    ASSERT_FALSE(reports.empty());
    expectSaneProgress(reports);
    EXPECT_EQ(reports.back().total, (long long)m_body.size());
    EXPECT_EQ(reports.back().now, (long long)m_body.size());
    EXPECT_FALSE(recorder.uploadSeen());
}

TEST_F(HttpClientNginxTest, MissingFileIsAFailureAndLeavesNoFile)
{
    CHttpClient client;
    Recorder recorder;
    // An HTTP error status is returned as its own number, not as a kHttpErr code.
    EXPECT_EQ(download(client, m_nginx.http_url("/nothing-here.exe"), dest(), recorder), 404);
    EXPECT_FALSE(exists(dest()));
    EXPECT_FALSE(exists(dest() + ".part"));
}

// The test's certificate authority is not one the system trusts: the peer is refused, nothing is
// written.
TEST_F(HttpClientNginxTest, UntrustedCertificateIsRefused)
{
    CHttpClient client;
    Recorder recorder;
    // The https URL points at the same nginx; the rejected handshake surfaces as kHttpErrTransfer.
    EXPECT_EQ(download(client, m_nginx.https_url("/setup.exe"), dest(), recorder), kHttpErrTransfer) << recorder.text();
    EXPECT_FALSE(exists(dest()));
    EXPECT_FALSE(exists(dest() + ".part"));
}

// A transfer stopped from its own progress callback leaves a partial file with nginx's validator; a
// second client resumes it with a range and ends with the same bytes.
TEST_F(HttpClientNginxTest, PartialFileOfAStoppedRunIsResumedByAnotherClient)
{
    // kept can exceed stopAt, because the stop is only set from a progress report and bytes may
    // already be on disk by then; it must still be short of the full size so there is something
    // left to resume.
    const long long stopAt = 1024 * 1024;
    long long kept = 0;
    {
        EXPECT_EQ(downloadStoppedAt(m_nginx.http_url("/setup.exe"), stopAt), kHttpErrStopped);
        ASSERT_TRUE(exists(dest() + ".part"));
        ASSERT_TRUE(exists(dest() + ".part.meta"));
        EXPECT_FALSE(exists(dest()));
        kept = (long long)fs::file_size(dest() + ".part");
        ASSERT_GE(kept, stopAt);
        ASSERT_LT(kept, (long long)m_body.size());
    }
    CHttpClient second;
    Recorder recorder;
    ASSERT_EQ(download(second, m_nginx.http_url("/setup.exe"), dest(), recorder), kHttpOk) << recorder.text();
    EXPECT_EQ(qxtest::read_file(dest()), m_body);
    const auto reports = recorder.reports();
    ASSERT_FALSE(reports.empty());
    // The first report of the second client equals the bytes on disk, so progress starts from
    // there, not from 0.
    EXPECT_EQ(reports.front().now, kept) << "the second run started from the bytes on disk";
    expectSaneProgress(reports);
    EXPECT_FALSE(exists(dest() + ".part"));
    EXPECT_FALSE(exists(dest() + ".part.meta"));
}

// ---------------------------------------------------------------------------------------------------
// Failures: each ends with its code, and whatever was at the destination stays as it was.

struct FailureCase {
    const char* name;
    // A plain function pointer taking the server, so each case builds its URL from the running
    // server's address; captureless lambdas convert to it.
    std::string (*url)(qxtest::http_fault_server&);
    int code;
};

class HttpClientFailureTest : public HttpClientTest, public ::testing::WithParamInterface<FailureCase> {};

// The destination holds other content before the download. After each failure that content must be
// unchanged, the finish text non-empty, and no .part or .part.meta left.
TEST_P(HttpClientFailureTest, FailsWithItsCodeAndLeavesTheDestinationAlone)
{
    const FailureCase& c = GetParam();
    ASSERT_TRUE(qxtest::write_file(dest(), "previous version"));
    CHttpClient client;
    // A 5 s limit keeps the connect and stall cases short.
    client.SetTimeout(5);
    Recorder recorder;
    EXPECT_EQ(download(client, c.url(m_server), dest(), recorder), c.code) << recorder.text();
    EXPECT_FALSE(recorder.text().empty());
    EXPECT_EQ(qxtest::read_file(dest()), "previous version");
    EXPECT_FALSE(exists(dest() + ".part"));
    EXPECT_FALSE(exists(dest() + ".part.meta"));
}

// The last argument names each instance after its case, so a failure report shows which URL broke.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientFailureTest,
    ::testing::Values(
        FailureCase{"not_found", [](qxtest::http_fault_server& s) { return s.url("/status/404"); }, 404},
        FailureCase{"server_error", [](qxtest::http_fault_server& s) { return s.url("/status/500"); }, 500},
        FailureCase{"forbidden", [](qxtest::http_fault_server& s) { return s.url("/status/403"); }, 403},
        FailureCase{"not_modified", [](qxtest::http_fault_server& s) { return s.url("/status/304"); },
                    kHttpErrUnexpectedStatus},
        FailureCase{"unreachable_port",
                    [](qxtest::http_fault_server&) {
                        // The URL uses the port given by closed_loopback_port; the case expects
                        // kHttpErrConnect.
                        return "http://127.0.0.1:" + std::to_string(qxtest::closed_loopback_port()) + "/file.bin";
                    },
                    kHttpErrConnect},
        FailureCase{"too_many_redirects",
                    [](qxtest::http_fault_server& s) {
                        // One hop more than kHttpMaxRedirects, ending at the small resource.
                        return s.url("/redirect/" + std::to_string(kHttpMaxRedirects + 1) + "/small");
                    },
                    kHttpErrTooManyRedirects},
        FailureCase{"redirect_to_ftp", [](qxtest::http_fault_server& s) { return s.url("/redirect-ftp"); },
                    kHttpErrTooManyRedirects},
        FailureCase{"huge_header", [](qxtest::http_fault_server& s) { return s.url("/huge-header"); },
                    kHttpErrHeaderTooLarge},
        FailureCase{"cut_every_time", [](qxtest::http_fault_server& s) { return s.url("/res/cut"); },
                    kHttpErrTruncated},
        FailureCase{"ftp_url", [](qxtest::http_fault_server&) { return std::string("ftp://127.0.0.1/file.bin"); },
                    kHttpErrInvalidRequest},
        FailureCase{"file_url", [](qxtest::http_fault_server&) { return std::string("file:///etc/passwd"); },
                    kHttpErrInvalidRequest},
        FailureCase{"empty_url", [](qxtest::http_fault_server&) { return std::string(); }, kHttpErrInvalidRequest},
        FailureCase{"no_scheme", [](qxtest::http_fault_server&) { return std::string("127.0.0.1/file.bin"); },
                    kHttpErrInvalidRequest}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------
// Cuts, resumes and validators

TEST_F(HttpClientTest, CutBodyIsTriedAFewTimesThenFailsWithNothingLeft)
{
    // The cut resource with an ETag: the client makes exactly kHttpMaxAttempts requests, and every
    // retry after the first asks from byte 131072, where the first response was cut.
    CHttpClient client;
    Recorder recorder;
    EXPECT_EQ(download(client, m_server.url("/res/cut-etag"), dest(), recorder), kHttpErrTruncated);
    const auto requests = m_server.requests("/res/cut-etag");
    ASSERT_EQ(requests.size(), size_t(kHttpMaxAttempts));
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].range, "bytes=131072-") << "attempt " << i + 1;
    EXPECT_FALSE(exists(dest()));
    // The partial file of a resumable resource stays for a later call, with its validator.
    EXPECT_TRUE(exists(dest() + ".part"));
    EXPECT_TRUE(exists(dest() + ".part.meta"));
}

// The same cut resource with keepPartial false: the failure code is unchanged, but the partial
// file and its record go too.
TEST_F(HttpClientTest, WithoutKeepingPartialFilesAFailureLeavesNothingBeside)
{
    CHttpClient client;
    Recorder recorder;
    EXPECT_EQ(download(client, m_server.url("/res/cut-etag"), dest(), recorder, false), kHttpErrTruncated);
    EXPECT_FALSE(exists(dest()));
    EXPECT_FALSE(exists(dest() + ".part"));
    EXPECT_FALSE(exists(dest() + ".part.meta"));
}

struct ResumeCase {
    const char* name;
    std::string etag;
    std::string last_modified;
    std::string date;
    // Whether the server honours a Range request for this resource.
    bool ranges;
    bool resumes;  // the second request asks for the rest with the validator in If-Range
};

class HttpClientResumeTest : public HttpClientTest, public ::testing::WithParamInterface<ResumeCase> {};

// The resource is cut once at 120 KiB, so the download always takes two requests. The second
// either asks from byte 122880 with the validator in If-Range or starts again from zero. Both ways
// the file ends complete.
TEST_P(HttpClientResumeTest, CutIsResumedOnlyWhenTheResourceIsProvablyUnchanged)
{
    const ResumeCase& c = GetParam();
    qxtest::http_resource resource;
    resource.body = patterned(300 * 1024 + 7, 4);
    resource.etag = c.etag;
    resource.last_modified = c.last_modified;
    resource.date = c.date;
    resource.ranges = c.ranges;
    resource.faults = 1;
    resource.fault_at = 120 * 1024;
    m_server.put("r", resource);

    CHttpClient client;
    Recorder recorder;
    ASSERT_EQ(download(client, m_server.url("/res/r"), dest(), recorder), kHttpOk) << recorder.text();
    EXPECT_EQ(qxtest::read_file(dest()), resource.body);
    const auto requests = m_server.requests("/res/r");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    if (c.resumes) {
        EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(resource.fault_at) + "-");
        // The ETag when a case has one, otherwise the Last-Modified value.
        EXPECT_EQ(requests[1].if_range, c.etag.empty() ? c.last_modified : c.etag);
    } else {
        EXPECT_EQ(requests[1].range, "");
    }
    expectSaneProgress(recorder.reports());
    EXPECT_FALSE(exists(dest() + ".part"));
    EXPECT_FALSE(exists(dest() + ".part.meta"));
}

// Resuming needs ranges plus a strong ETag, or a Last-Modified strictly earlier than the
// response's Date. A weak ETag, a Last-Modified in the same second as Date or without a Date, no
// validator, or an ETag of 600 characters inside quotes all start over.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientResumeTest,
    ::testing::Values(ResumeCase{"strong_etag", "\"abc\"", "", "", true, true},
                      ResumeCase{"weak_etag", "W/\"abc\"", "", "", true, false},
                      ResumeCase{"etag_without_ranges", "\"abc\"", "", "", false, false},
                      ResumeCase{"last_modified_before_date", "", "Tue, 01 Dec 2026 10:00:00 GMT",
                                 "Sun, 13 Dec 2026 02:00:00 GMT", true, true},
                      ResumeCase{"last_modified_same_second_as_date", "", "Sun, 13 Dec 2026 02:00:00 GMT",
                                 "Sun, 13 Dec 2026 02:00:00 GMT", true, false},
                      ResumeCase{"last_modified_without_date", "", "Tue, 01 Dec 2026 10:00:00 GMT", "", true, false},
                      ResumeCase{"no_validator", "", "", "", true, false},
                      ResumeCase{"overlong_etag", "\"" + std::string(600, 'e') + "\"", "", "", true, false}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// A partial file is left by a stopped run; a second client asks for the rest, finds the resource
// changed (a new ETag) and takes the whole new file instead.
TEST_F(HttpClientTest, LeftoverIsResumedByASecondClientAndRefusedWhenTheValidatorChanged)
{
    // The first request of each run holds the connection after 100 KiB: the trailing progress call
    // comes during the pause, and the callback stops the transfer there.
    const qxtest::http_resource v1 = heldResource(512 * 1024, 5, 100 * 1024, 1, "\"v1\"");
    // The first request is held after 100 KiB, so the stopped run leaves exactly 100 KiB on disk.
    m_server.put("pkg", v1);
    long long kept = 0;
    {
        EXPECT_EQ(downloadStoppedAt(m_server.url("/res/pkg"), 100 * 1024), kHttpErrStopped);
        kept = (long long)fs::file_size(dest() + ".part");
        ASSERT_EQ(kept, 100 * 1024);
    }

    // Same resource: resumed where the first run stopped.
    {
        CHttpClient second;
        Recorder recorder;
        ASSERT_EQ(download(second, m_server.url("/res/pkg"), dest(), recorder), kHttpOk) << recorder.text();
        EXPECT_EQ(qxtest::read_file(dest()), v1.body);
        const auto requests = m_server.requests("/res/pkg");
        ASSERT_EQ(requests.size(), 2u);
        // The second client asks from the kept size with v1's ETag in If-Range, and its first
        // progress report starts there.
        EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(requests[1].if_range, "\"v1\"");
        EXPECT_EQ(recorder.reports().front().now, kept);
    }

    // Stopped again, then the resource changes: the range comes back as the whole new file.
    ASSERT_TRUE(fs::remove(dest()));
    m_server.put("pkg", v1);
    {
        EXPECT_EQ(downloadStoppedAt(m_server.url("/res/pkg"), 100 * 1024), kHttpErrStopped);
        ASSERT_TRUE(exists(dest() + ".part"));
    }
    qxtest::http_resource v2;
    v2.body = patterned(400 * 1024 + 3, 6);
    v2.etag = "\"v2\"";
    // v2 replaces v1 with a new body and ETag after the stop, so the leftover's validator no
    // longer matches.
    m_server.put("pkg", v2);
    CHttpClient fourth;
    Recorder recorder;
    ASSERT_EQ(download(fourth, m_server.url("/res/pkg"), dest(), recorder), kHttpOk) << recorder.text();
    EXPECT_EQ(qxtest::read_file(dest()), v2.body);
    const auto requests = m_server.requests("/res/pkg");
    // Four requests: the two of the first pair of runs, the stopped third run and the fourth
    // client's one.
    ASSERT_EQ(requests.size(), 4u);
    // The fourth client still sends a range with the old ETag; the full v2 body and total show the
    // reply was the whole new file, not the rest of the old one.
    EXPECT_FALSE(requests[3].range.empty());
    EXPECT_EQ(requests[3].if_range, "\"v1\"");
    expectSaneProgress(recorder.reports());
    EXPECT_EQ(recorder.reports().back().total, (long long)v2.body.size());
}

// A leftover is resumed only for the URL it came from, and only when the caller keeps partial files.
TEST_F(HttpClientTest, LeftoverOfAnotherUrlOrWithoutKeepingIsDiscarded)
{
    // a is held once after 64 KiB; b has a different body, no fault and the same ETag.
    const qxtest::http_resource a = heldResource(256 * 1024, 7, 64 * 1024, 1, "\"a\"");
    qxtest::http_resource b = a;
    b.body = patterned(200 * 1024, 8);
    b.faults = 0;
    m_server.put("b", b);  // same ETag: only the URL tells them apart

    // Round one downloads b's URL while keeping partial files; round two downloads a's URL with
    // keepPartial false. In both, the leftover from a's stopped run must be ignored.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "other URL" : "not kept");
        // a is registered again each round so the stopped run can halt at 64 KiB.
        m_server.put("a", a);
        {
            EXPECT_EQ(downloadStoppedAt(m_server.url("/res/a"), 64 * 1024), kHttpErrStopped);
            ASSERT_TRUE(exists(dest() + ".part"));
        }
        const std::string url = keep ? m_server.url("/res/b") : m_server.url("/res/a");
        const std::string path = keep ? "/res/b" : "/res/a";
        const size_t before = m_server.requests(path).size();
        CHttpClient second;
        Recorder recorder;
        ASSERT_EQ(download(second, url, dest(), recorder, keep), kHttpOk) << recorder.text();
        EXPECT_EQ(qxtest::read_file(dest()), keep ? b.body : a.body);
        const auto requests = m_server.requests(path);
        ASSERT_EQ(requests.size(), before + 1);
        // The one new request has no Range, so it started from zero.
        EXPECT_EQ(requests.back().range, "");
        // Removing the finished file gives the next round the same starting point.
        ASSERT_TRUE(fs::remove(dest()));
    }
}

// The record beside a partial file is read like anything else from the disk: a damaged one means
// starting from zero.
TEST_F(HttpClientTest, LeftoverWithADamagedRecordStartsFromZero)
{
    // Each damage rewrites the record left by a stopped run; the next download must request
    // without a Range and still end with the full body.
    const qxtest::http_resource pkg = heldResource(256 * 1024, 16, 64 * 1024, 1, "\"p\"");
    struct Damage {
        const char* name;
        std::string (*make)(const std::string& record);
    };
    const Damage damages[] = {
        {"empty", [](const std::string&) { return std::string(); }},
        {"cut in half", [](const std::string& record) { return record.substr(0, record.size() / 2); }},
        {"huge", [](const std::string& record) { return record + std::string(200 * 1024, 'x'); }},
        {"line breaks in the validator",
         [](const std::string& record) { return record.substr(0, record.size() - 1) + "\r\nX-Injected: 1\n"; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        m_server.put("pkg", pkg);
        EXPECT_EQ(downloadStoppedAt(m_server.url("/res/pkg"), 64 * 1024), kHttpErrStopped);
        const std::string record = qxtest::read_file(dest() + ".part.meta");
        // The record must exist and hold something, or the "cut in half" and "line breaks" cases
        // would test nothing.
        ASSERT_FALSE(record.empty());
        ASSERT_TRUE(qxtest::write_file(dest() + ".part.meta", damage.make(record)));
        CHttpClient client;
        Recorder recorder;
        ASSERT_EQ(download(client, m_server.url("/res/pkg"), dest(), recorder), kHttpOk) << recorder.text();
        EXPECT_EQ(qxtest::read_file(dest()), pkg.body);
        EXPECT_EQ(m_server.requests("/res/pkg").back().range, "");
        ASSERT_TRUE(fs::remove(dest()));
    }
}

// ---------------------------------------------------------------------------------------------------
// Time-outs, stop and destruction

TEST_F(HttpClientTest, StallPastTheLimitIsRetriedThenFails)
{
    // Every request is held after 4096 bytes, and with a 1 s limit each attempt stalls. Without an
    // ETag nothing is kept, and the client gives up after kHttpMaxAttempts requests.
    const qxtest::http_resource stall = heldResource(128 * 1024, 9, 4096, 1000);
    m_server.put("stall", stall);
    CHttpClient client;
    client.SetTimeout(1);
    Recorder recorder;
    EXPECT_EQ(download(client, m_server.url("/res/stall"), dest(), recorder), kHttpErrStalled);
    EXPECT_EQ(m_server.requests("/res/stall").size(), size_t(kHttpMaxAttempts));
    EXPECT_FALSE(exists(dest()));
    EXPECT_FALSE(exists(dest() + ".part"));
}

// One hold after 64 KiB on a resource with an ETag: the second request asks from byte 65536 and
// the file completes.
TEST_F(HttpClientTest, StallOnceIsResumedFromTheBytesAlreadyThere)
{
    const qxtest::http_resource stall = heldResource(200 * 1024, 10, 64 * 1024, 1, "\"s\"");
    m_server.put("stall", stall);
    CHttpClient client;
    client.SetTimeout(1);
    Recorder recorder;
    ASSERT_EQ(download(client, m_server.url("/res/stall"), dest(), recorder), kHttpOk) << recorder.text();
    EXPECT_EQ(qxtest::read_file(dest()), stall.body);
    const auto requests = m_server.requests("/res/stall");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=65536-");
}

// A server that takes the connection and never answers: the stall limit ends each attempt.
TEST_F(HttpClientTest, SilentServerStallsEveryAttempt)
{
    // sin_port is left at 0 by the zero initialiser, so bind picks a free port and getsockname
    // reads it back for the URL.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 16), 0);  // the kernel completes the handshakes; nobody reads
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    CHttpClient client;
    client.SetTimeout(1);
    Recorder recorder;
    EXPECT_EQ(download(client, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/setup.exe", dest(),
                       recorder),
              kHttpErrStalled)
        << recorder.text();
    EXPECT_FALSE(exists(dest()));
    EXPECT_FALSE(exists(dest() + ".part"));
    ::close(fd);
}

// The time-out bounds silence, not the length of a download: a steady trickle that takes several times
// the limit completes.
TEST_F(HttpClientTest, SlowSteadyDownloadOutlastsTheTimeout)
{
    // The fixed chunk delay keeps data arriving more often than the 1 s limit while the whole body
    // takes several seconds; a single request shows there was no retry.
    qxtest::http_resource slow;
    slow.body = patterned(14 * 4096, 11);
    slow.chunk_delay_ms = 200;  // about 2.8 s in all, with a 1 s limit
    m_server.put("slow", slow);
    CHttpClient client;
    client.SetTimeout(1);
    Recorder recorder;
    ASSERT_EQ(download(client, m_server.url("/res/slow"), dest(), recorder), kHttpOk) << recorder.text();
    EXPECT_EQ(qxtest::read_file(dest()), slow.body);
    EXPECT_EQ(m_server.requests("/res/slow").size(), 1u);
}

struct StopCase {
    const char* name;
    // Passed to DownloadFile_GetProgress; decides whether the .part file stays after the stop.
    bool keepPartial;
};

class HttpClientStopTest : public HttpClientTest, public ::testing::WithParamInterface<StopCase> {};

// The stop comes from another thread while the server holds the connection; with the default 30 s
// limit, only the stop can end the transfer within the bound.
TEST_P(HttpClientStopTest, StopEndsTheTransferPromptly)
{
    // Held after 200 KiB with a 30 s limit; the 5 s wait for the finish means only the stop can
    // end the transfer in time.
    const qxtest::http_resource held = heldResource(1024 * 1024, 12, 200 * 1024, 1, "\"h\"");
    m_server.put("held", held);
    CHttpClient client;
    client.SetTimeout(30);
    Recorder recorder;
    // kHttpOk here only means the transfer started; its outcome comes through the finish callback.
    ASSERT_EQ(client.DownloadFile_GetProgress(m_server.url("/res/held"), dest(), nullptr, recorder.progress(),
                                              recorder.finish(), GetParam().keepPartial),
              kHttpOk);
    ASSERT_TRUE(recorder.waitBytes(200 * 1024));
    // The client still reports a transfer while the server holds the connection.
    EXPECT_TRUE(client.isDownloading());
    client.setStopDownload(true);
    ASSERT_TRUE(recorder.waitFinish(5)) << "the stop did not end the transfer";
    EXPECT_EQ(recorder.code(), kHttpErrStopped);
    EXPECT_EQ(recorder.finishes(), 1);
    EXPECT_FALSE(exists(dest()));
    EXPECT_EQ(exists(dest() + ".part"), GetParam().keepPartial);
    // A stop ends the transfer without a retry.
    EXPECT_EQ(m_server.requests("/res/held").size(), 1u) << "a stop is not retried";
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientStopTest,
                         ::testing::Values(StopCase{"keeping_partial", true}, StopCase{"discarding_partial", false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Destroying the client while the server holds its connection must stop the transfer and deliver
// the finish before the destructor returns.
TEST_F(HttpClientTest, DestroyingTheClientMidTransferStopsAndJoinsIt)
{
    const qxtest::http_resource held = heldResource(1024 * 1024, 13, 100 * 1024, 1);
    m_server.put("held", held);
    Recorder recorder;
    auto client = std::make_unique<CHttpClient>();
    ASSERT_EQ(client->DownloadFile_GetProgress(m_server.url("/res/held"), dest(), nullptr, recorder.progress(),
                                               recorder.finish(), true),
              kHttpOk);
    ASSERT_TRUE(recorder.waitBytes(100 * 1024));
    client.reset();
    // Marked after reset, so any later callback from a transfer that survived the destructor sets
    // the late flag.
    recorder.markDestroyed();
    // The finish came once, before the destructor returned; the server now lets the connection go, and
    // a transfer still alive would go on calling back.
    EXPECT_EQ(recorder.finishes(), 1);
    EXPECT_EQ(recorder.code(), kHttpErrStopped);
    // Releasing the held connection and running a full second download gives a surviving transfer
    // time and data to call back; none must come.
    m_server.release();
    qxtest::http_resource other = held;
    other.faults = 0;
    m_server.put("after", other);
    CHttpClient witness;
    Recorder witnessRecorder;
    EXPECT_EQ(download(witness, m_server.url("/res/after"), dest("after.bin"), witnessRecorder), kHttpOk);
    EXPECT_FALSE(recorder.lateCallback());
    EXPECT_EQ(recorder.finishes(), 1);
    // Stopping by destruction leaves no finished file at the destination.
    EXPECT_FALSE(exists(dest()));
}

// ---------------------------------------------------------------------------------------------------
// Other paths

TEST_F(HttpClientTest, RedirectsAreFollowed)
{
    // Three redirects before the resource, which is then requested only once.
    CHttpClient client;
    Recorder recorder;
    ASSERT_EQ(download(client, m_server.url("/redirect/3/small"), dest(), recorder), kHttpOk) << recorder.text();
    EXPECT_EQ(qxtest::read_file(dest()), patterned(64 * 1024, 2));
    EXPECT_EQ(m_server.requests("/res/small").size(), 1u);
}

// The chunked path sends no length up front; the last report must still give the size as both
// total and count.
TEST_F(HttpClientTest, BodyWithoutLengthEndsWithProgressAtItsSize)
{
    CHttpClient client;
    Recorder recorder;
    ASSERT_EQ(download(client, m_server.url("/chunked/small"), dest(), recorder), kHttpOk) << recorder.text();
    EXPECT_EQ(qxtest::read_file(dest()), patterned(64 * 1024, 2));
    const auto reports = recorder.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().total, 64 * 1024);
    EXPECT_EQ(reports.back().now, 64 * 1024);
}

// While one transfer is held, a second call on the same client is refused with kHttpErrBusy.
TEST_F(HttpClientTest, ClientIsReusedAfterAFinishAndRefusesASecondTransferMeanwhile)
{
    const qxtest::http_resource held = heldResource(256 * 1024, 14, 16 * 1024, 1);
    m_server.put("held", held);
    CHttpClient client;
    client.SetTimeout(30);
    Recorder first;
    ASSERT_EQ(client.DownloadFile_GetProgress(m_server.url("/res/held"), dest(), nullptr, first.progress(),
                                              first.finish(), true),
              kHttpOk);
    ASSERT_TRUE(first.waitBytes(16 * 1024));

    Recorder refused;
    EXPECT_EQ(client.DownloadFile_GetProgress(m_server.url("/res/small"), dest("other.bin"), nullptr,
                                              refused.progress(), refused.finish(), true),
              kHttpErrBusy);
    // Checked without waiting: the refusal calls finish on the caller's thread before
    // DownloadFile_GetProgress returns.
    EXPECT_EQ(refused.finishes(), 1) << "finish runs once, on the caller's thread";
    EXPECT_EQ(refused.code(), kHttpErrBusy);

    client.setStopDownload(true);
    ASSERT_TRUE(first.waitFinish());
    EXPECT_EQ(first.code(), kHttpErrStopped);

    // A new transfer on the same client is not stopped by the earlier stop.
    Recorder second;
    ASSERT_EQ(download(client, m_server.url("/res/small"), dest("other.bin"), second), kHttpOk) << second.text();
    EXPECT_EQ(qxtest::read_file(dest("other.bin")), patterned(64 * 1024, 2));
}

TEST_F(HttpClientTest, UnwritableDestinationFailsWithTheFileCode)
{
    CHttpClient client;
    Recorder recorder;
    // The parent directories do not exist; the client fails with kHttpErrFile and must not create
    // them.
    EXPECT_EQ(download(client, m_server.url("/res/small"), m_dir.path() + "/no/such/dir/file.bin", recorder),
              kHttpErrFile);
    EXPECT_FALSE(exists(m_dir.path() + "/no"));
}

// Two clients for one destination: the partial file is locked by the first, and the second fails
// without touching it.
TEST_F(HttpClientTest, SecondTransferToTheSameDestinationIsRefused)
{
    // The first client is held after 32 KiB on a resource with an ETag, so it can resume after the
    // release.
    const qxtest::http_resource held = heldResource(256 * 1024, 15, 32 * 1024, 1, "\"x\"");
    m_server.put("held", held);
    CHttpClient first;
    Recorder firstRecorder;
    ASSERT_EQ(first.DownloadFile_GetProgress(m_server.url("/res/held"), dest(), nullptr, firstRecorder.progress(),
                                             firstRecorder.finish(), true),
              kHttpOk);
    ASSERT_TRUE(firstRecorder.waitBytes(32 * 1024));
    CHttpClient second;
    Recorder secondRecorder;
    // The second client aims at the same destination and fails with kHttpErrFile; the first
    // client's .part keeps exactly its 32 KiB.
    EXPECT_EQ(download(second, m_server.url("/res/small"), dest(), secondRecorder), kHttpErrFile);
    EXPECT_EQ(fs::file_size(dest() + ".part"), 32u * 1024);
    // Only the first request is held, so the resumed request gets the rest without a hold.
    m_server.release();  // the first connection closes; the first client resumes and completes
    ASSERT_TRUE(firstRecorder.waitFinish());
    EXPECT_EQ(firstRecorder.code(), kHttpOk) << firstRecorder.text();
    EXPECT_EQ(qxtest::read_file(dest()), held.body);
}

// Every code from kHttpOk through kHttpErrTransfer, as consecutive integers, plus an HTTP status,
// must have a distinct text; a plain status is written as "HTTP" followed by its number.
TEST(HttpClientCodeTextTest, EveryCodeHasItsOwnText)
{
    std::vector<std::string> texts;
    for (int code = kHttpOk; code <= kHttpErrTransfer; ++code)
        texts.push_back(HttpClientCodeText(code));
    texts.push_back(HttpClientCodeText(404));
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_NE(texts[i], texts[j]);
    EXPECT_EQ(HttpClientCodeText(404), "HTTP 404");
}

}  // namespace
