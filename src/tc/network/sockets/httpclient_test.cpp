// The file-transfer client against python3's http.server and against a small server of the test's own
// that answers in the ways a real one may: without a length, in pieces, short, silent or slowly. The
// CRCs are held to python3-crcmod's for the same polynomial.
#include "tc/network/sockets/httpclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>

#include "common/text/zunerror.h"
#include "platform/network/socket.h"
#include "tc/network/sockets/fileserver_fixture.h"
#include "testsupport.h"

namespace {

using fileserver::OwnServer;

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

const char* crcmodCheck = "/usr/bin/python3 -c 'import crcmod' >/dev/null 2>&1";

std::string bytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(count, '\0');
    for (char& c : data) c = static_cast<char>(random() & 0xFF);
    return data;
}

// crcmod's running CRC after each 64 KiB block, one decimal line each.
std::string crcmodList(const std::string& file) {
    std::string script = "import crcmod,sys\n"
                         "f=crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=False, xorOut=0)\n"
                         "d=open(sys.argv[1],'rb').read(); c=0\n"
                         "for i in range(0,len(d),65536):\n"
                         "    c=f(d[i:i+65536],c); print(c)\n";
    std::string command = "/usr/bin/python3 -c \"" + script + "\" " + file;
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
    if (p) ::pclose(p);
    return out;
}

std::string failure(const std::function<void()>& body) {
    try {
        body();
        return "passed";
    } catch (const ZunError& error) {
        return error.caption + " | " + error.text;
    }
}

// A transfer from a server of the test's own on loopback, its files kept in `work`.
TransferSettings serverSettings(std::uint16_t port, const std::string& work) {
    TransferSettings settings;
    settings.port = port;
    settings.timeoutSeconds = 5;
    settings.workDirectory = work;
    return settings;
}

TEST(TransferCrc, MatchesCrcmodBlockByBlock) {
    EXPECT_EQ(UpdateCrc(0, reinterpret_cast<const std::uint8_t*>("123456789"), 9), 2309065087u);
    testsupport::TempDir dir("niccrc");
    const struct {
        std::size_t size;
        std::size_t lines;
    } cases[] = {{0, 0}, {1, 1}, {65536, 1}, {65537, 2}, {3 * 65536 + 17, 4}};
    bool crcmod = std::system(crcmodCheck) == 0;
    for (const auto& c : cases) {
        std::string data = dir.file("data"), list = dir.file("list" + std::to_string(c.size));
        testsupport::writeTextFile(data, bytes(c.size, static_cast<unsigned>(c.size)));
        ComputeFileCrc(data, list);
        std::string computed = testsupport::readTextFile(list);
        EXPECT_EQ(static_cast<std::size_t>(std::count(computed.begin(), computed.end(), '\n')), c.lines) << c.size;
        if (crcmod) { EXPECT_EQ(computed, crcmodList(data)) << c.size; }
    }
    if (!crcmod) GTEST_SKIP() << "python3-crcmod is not installed: only the counts were checked";
}

TEST(TransferCrc, ListsAgreeOnlyWhenEqualInLengthAndValue) {
    const struct {
        std::vector<std::uint32_t> reference, computed;
        int block;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, 0},
        {{1, 2, 9}, {1, 2, 3}, 3},
        {{1, 2}, {1, 2, 3}, 2},
        {{1, 2, 3}, {1, 2}, 2},
        // A list without numbers is no proof of anything.
        {{}, {1, 2, 3}, 1},
        {{1}, {}, 1},
        {{}, {}, 0},
    };
    for (const auto& c : cases) { EXPECT_EQ(CompareCrcValues(c.reference, c.computed), c.block); }
}

TEST(TransferRate, AShortfallOfAQuarterPasses) {
    const struct {
        int expected;
        double actual;
        bool passes;
    } cases[] = {{1000, 750, true}, {1000, 749.9, false}, {1000, 749, false}, {0, 0, true},
                 {10, 8, true},     {10, 7, false},       {100, 1.79769e308, true}};
    for (const auto& c : cases) EXPECT_EQ(RateIsAcceptable(c.expected, c.actual), c.passes) << c.expected << " " << c.actual;
}

TEST(TransferRate, TheBitsCountOverTheTimedSecondsAndUnderATickIsNoMeasurableTime) {
    const struct {
        std::uint64_t bytes;
        double seconds;
        double mbps;
    } cases[] = {
        // 16 KiB in 1 ms: an eighth of a megabit, 125 Mbit/s (whole megabits made it 0).
        {16384, 0.001, 125},
        {65536, 0.002, 250},
        {1048576, 0.008, 1000},
        {131072, 1.0, 1},
        // Too short to time: no measurable time, which always passes.
        {65536, 0.0009, DBL_MAX},
        {65536, 0, DBL_MAX},
    };
    for (const auto& c : cases) {
        double rate = TransferRateMbps(c.bytes, c.seconds);
        EXPECT_NEAR(rate / c.mbps, 1.0, 1e-9) << c.bytes << " in " << c.seconds;
    }
    EXPECT_TRUE(RateIsAcceptable(1000, TransferRateMbps(16384, 0)));
    EXPECT_FALSE(RateIsAcceptable(1000, TransferRateMbps(16384, 0.001)));
}

TEST(TransferNames, PathsSplitAtTheLastSlashAndTheComputedListIsNamedAfterTheReference) {
    std::string directory, name;
    EXPECT_FALSE(SplitServerPath("/fileshare/SSO.DAT", directory, name));
    EXPECT_EQ(directory, "/fileshare/");
    EXPECT_EQ(name, "SSO.DAT");
    EXPECT_TRUE(SplitServerPath("SSO.DAT", directory, name));
    EXPECT_EQ(ComputedCrcFileName("SSO.CRC.TXT"), "SSO.CRC.TXT2.txt");
    EXPECT_EQ(ComputedCrcFileName("crc.txt"), "crc2.txt");
}

TEST(TransferNames, APathThatNamesNoFileIsRefusedBeforeAnyConnection) {
    const struct {
        const char* data;
        const char* crc;
        const char* outcome;
    } cases[] = {
        {"SSO.DAT", "/a/crc.txt", "Server path error | File path: SSO.DAT"},
        {"/a/SSO.DAT", "crc.txt", "Server path error | CRC32 file path: crc.txt"},
        {"/fileshare/", "/a/crc.txt", "Server path error | File path: /fileshare/"},
        {"/fileshare/.", "/a/crc.txt", "Server path error | File path: /fileshare/."},
        {"/fileshare/..", "/a/crc.txt", "Server path error | File path: /fileshare/.."},
        {"/a/SSO.DAT", "/fileshare/", "Server path error | CRC32 file path: /fileshare/"},
        {"/a/SSO.DAT", "/fileshare/..", "Server path error | CRC32 file path: /fileshare/.."},
    };
    testsupport::TempDir work("nicwork");
    TransferSettings settings;
    settings.port = 1;  // nothing listens: a refusal after connecting would name the connection
    settings.workDirectory = work.path;
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { TransferFile(c.data, c.crc, "127.0.0.1", 0, settings); }), c.outcome);
        EXPECT_TRUE(std::filesystem::is_empty(work.path)) << c.data << " " << c.crc;
    }
}

// python3's file server over a directory of the test's own, on a free port of loopback.
struct PythonServer {
    explicit PythonServer(const std::string& root) {
        std::string command = "cd '" + root + "' && echo $$ && exec /usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 2>&1";
        pipe = ::popen(command.c_str(), "r");
        char line[256];
        if (pipe && std::fgets(line, sizeof line, pipe)) pid = std::atoi(line);
        // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
        if (pipe && std::fgets(line, sizeof line, pipe)) {
            const char* at = std::strstr(line, " port ");
            if (at) port = static_cast<std::uint16_t>(std::atoi(at + 6));
        }
    }
    ~PythonServer() {
        if (pid > 0) ::kill(pid, SIGTERM);
        if (pipe) ::pclose(pipe);
    }
    FILE* pipe = nullptr;
    int pid = 0;
    std::uint16_t port = 0;
};

TEST(TransferFile, FromPythonsServerTheFileArrivesAsCurlGetsItAndAChangedByteNamesItsBlock) {
    if (std::system("command -v curl >/dev/null 2>&1") != 0 || std::system(crcmodCheck) != 0)
        GTEST_SKIP() << "needs curl and python3-crcmod";
    testsupport::TempDir root("nichttp"), work("nicwork");
    std::filesystem::create_directories(root.path + "/fileshare");
    const std::string data = bytes(5 * 65536 + 100, 7);
    testsupport::writeTextFile(root.path + "/fileshare/SSO.DAT", data);
    testsupport::writeTextFile(root.path + "/fileshare/SSO.CRC.TXT", crcmodList(root.path + "/fileshare/SSO.DAT"));
    PythonServer server(root.path);
    ASSERT_GT(server.port, 0);
    const TransferSettings settings = serverSettings(server.port, work.path);

    EXPECT_EQ(failure([&] { TransferFile("/fileshare/SSO.DAT", "/fileshare/SSO.CRC.TXT", "127.0.0.1", 0, settings); }),
              "passed");
    // Nothing is left behind, and nothing lands beside the program.
    EXPECT_TRUE(std::filesystem::is_empty(work.path));
    std::string curl = work.file("curl.dat");
    ASSERT_EQ(std::system(("curl -s -o " + curl + " http://127.0.0.1:" + std::to_string(server.port) +
                           "/fileshare/SSO.DAT").c_str()),
              0);
    EXPECT_EQ(testsupport::readTextFile(curl), data);
    std::filesystem::remove(curl);

    std::string changed = data;
    changed[2 * 65536 + 5] ^= 1;
    testsupport::writeTextFile(root.path + "/fileshare/SSO.DAT", changed);
    EXPECT_EQ(failure([&] { TransferFile("/fileshare/SSO.DAT", "/fileshare/SSO.CRC.TXT", "127.0.0.1", 0, settings); }),
              "File checksum error | Checksum mismatch at block 3\n");
    // The files of a mismatch stay for a look, in the transfer's own directory; the downloaded data is
    // the server's bytes.
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(work.path)) {
        ++kept;
        EXPECT_EQ(testsupport::readTextFile(entry.path().string() + "/SSO.DAT"), changed);
    }
    EXPECT_EQ(kept, 1);

    std::string answer = failure([&] { TransferFile("/fileshare/none.dat", "/fileshare/SSO.CRC.TXT", "127.0.0.1", 0, settings); });
    EXPECT_EQ(answer.substr(0, answer.find(" | ")), "HTTP status error");
    EXPECT_NE(answer.find("404"), std::string::npos) << answer;
}

TEST(TransferFile, ANameOfTheRunsPathNeverReachesAFileBesideTheProgram) {
    testsupport::TempDir cwd("niccwd"), work("nicwork");
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path);
    testsupport::writeTextFile(cwd.file("libnicbench.so"), "the program");
    TransferSettings settings;
    settings.port = 1;  // nothing listens: the transfer fails after it made its directory
    settings.workDirectory = work.path;
    std::string answer = failure([&] { TransferFile("/x/libnicbench.so", "/x/crc.txt", "127.0.0.1", 0, settings); });
    std::filesystem::current_path(previous);
    EXPECT_EQ(answer, "Error connecting to server | :127.0.0.1");
    EXPECT_EQ(testsupport::readTextFile(cwd.file("libnicbench.so")), "the program");
    EXPECT_TRUE(std::filesystem::is_empty(work.path));
}

struct OwnServerCase {
    const char* what;
    OwnServer::Answer answer;
    const char* outcome;
};

TEST(TransferFile, OwnServerAnswersEndWithClearResults) {
    const std::string data = bytes(3 * 65536 + 9, 3);
    testsupport::TempDir scratch("niccrc");
    testsupport::writeTextFile(scratch.file("d"), data);
    ComputeFileCrc(scratch.file("d"), scratch.file("l"));
    const std::string list = testsupport::readTextFile(scratch.file("l"));
    auto file = [&](const std::string& path) { return path.find("crc") != std::string::npos ? list : data; };
    const OwnServerCase cases[] = {
        {"a length and the whole body",
         [&](platform::SocketHandle c, const std::string& p) {
             OwnServer::Send(c, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(file(p).size()) + "\r\n\r\n" + file(p));
         },
         "passed"},
        {"no Content-Length: the body runs to the end of the connection",
         [&](platform::SocketHandle c, const std::string& p) { OwnServer::Send(c, "HTTP/1.0 200 OK\r\nServer: own\r\n\r\n" + file(p)); },
         "passed"},
        {"a length past 64 bits, which wrapped would be 1: the body runs to the end of the connection",
         [&](platform::SocketHandle c, const std::string& p) {
             OwnServer::Send(c, "HTTP/1.0 200 OK\r\nContent-Length: 18446744073709551617\r\n\r\n" + file(p));
         },
         "passed"},
        {"the header in pieces",
         [&](platform::SocketHandle c, const std::string& p) {
             std::string all = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(file(p).size()) + "\r\n\r\n" + file(p);
             std::size_t at = 0;
             for (; at < 126 && at < all.size(); at += 7) {
                 OwnServer::Send(c, all.substr(at, 7));
                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
             }
             if (at < all.size()) OwnServer::Send(c, all.substr(at));
         },
         "passed"},
        {"a short body",
         [&](platform::SocketHandle c, const std::string& p) {
             std::string body = file(p);
             if (p.find("crc") == std::string::npos) body.resize(65536 + 10);
             OwnServer::Send(c, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(file(p).size()) + "\r\n\r\n" + body);
         },
         "File checksum error | Checksum mismatch at block 2\n"},
        {"an error status",
         [&](platform::SocketHandle c, const std::string&) { OwnServer::Send(c, "HTTP/1.0 500 Server Error\r\n\r\n"); },
         "HTTP status error | HTTP/1.0 500 Server Error\r,GET /x/crc.txt HTTP/1.0\r\n\r\n"},
        {"a header that never ends",
         [&](platform::SocketHandle c, const std::string&) { OwnServer::Send(c, "HTTP/1.0 200 OK\r\nX: y\r\n"); },
         "HTTP status error | The server's answer has no complete header,GET /x/crc.txt HTTP/1.0\r\n\r\n"},
        {"silence",
         [&](platform::SocketHandle, const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(400)); },
         "Error receiving data from server | No data from the server within 5 s"},
    };
    for (const auto& c : cases) {
        OwnServer server(c.answer);
        testsupport::TempDir work("nicwork");
        const TransferSettings settings = serverSettings(server.port, work.path);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure([&] { TransferFile("/x/d.dat", "/x/crc.txt", "127.0.0.1", 0, settings); }), c.outcome) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    }
}

// Every failing try of a run kept a whole copy of the data file: a station looping a bad transfer filled
// the write directory. Only the last mismatch's files stay; a live transfer's directory and anything
// that is not a kept transfer's are left alone.
TEST(TransferFile, OnlyTheLastMismatchKeepsItsFiles) {
    const std::string data = bytes(2 * 65536 + 3, 11);
    testsupport::TempDir scratch("niccrc"), work("nicwork");
    testsupport::writeTextFile(scratch.file("d"), data);
    ComputeFileCrc(scratch.file("d"), scratch.file("l"));
    const std::string list = testsupport::readTextFile(scratch.file("l"));
    // A transfer in another job's hands, and a link named like a transfer's directory.
    std::filesystem::create_directory(work.path + "/filetransfer.live");
    testsupport::writeTextFile(work.path + "/filetransfer.live/d.dat", "partial");
    std::filesystem::create_directory(scratch.path + "/elsewhere");
    std::filesystem::create_directory(scratch.path + "/elsewhere/kept");
    testsupport::writeTextFile(scratch.path + "/elsewhere/d.dat", "not ours");
    std::filesystem::create_directory_symlink(scratch.path + "/elsewhere", work.path + "/filetransfer.link");
    for (char changed : {'a', 'b', 'c'}) {
        std::string body = data;
        body[65536 + 1] = changed;
        OwnServer server(fileserver::Serve({{"/x/d.dat", body}, {"/x/crc.txt", list}}));
        const TransferSettings settings = serverSettings(server.port, work.path);
        EXPECT_EQ(failure([&] { TransferFile("/x/d.dat", "/x/crc.txt", "127.0.0.1", 0, settings); }),
                  "File checksum error | Checksum mismatch at block 2\n");
    }
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(work.path)) {
        const std::string name = entry.path().filename().string();
        if (name != "filetransfer.live" && name != "filetransfer.link") kept.push_back(entry.path().string());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testsupport::readTextFile(kept.front() + "/d.dat")[65536 + 1], 'c');
    EXPECT_EQ(testsupport::readTextFile(work.path + "/filetransfer.live/d.dat"), "partial");
    EXPECT_EQ(testsupport::readTextFile(scratch.path + "/elsewhere/d.dat"), "not ours");
}

// A host killed mid-transfer left its partial download in the write directory for good, one more with
// every kill. The next transfer removes what a process that is gone left; a live process's transfer,
// a kept mismatch and a directory it cannot place are left alone.
TEST(TransferFile, ATransferRemovesWhatAKilledProcessLeftMidTransfer) {
    const std::string data = bytes(65536 + 3, 12);
    testsupport::TempDir scratch("niccrc"), work("nicwork");
    testsupport::writeTextFile(scratch.file("d"), data);
    ComputeFileCrc(scratch.file("d"), scratch.file("l"));
    const std::string list = testsupport::readTextFile(scratch.file("l"));
    // The pid of a process that has ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = work.path + "/filetransfer." + std::to_string(child) + ".AbCdEf";
    const std::string live = work.path + "/filetransfer." + std::to_string(::getppid()) + ".GhIjKl";
    const std::string older = work.path + "/filetransfer.MnOpQr";
    for (const std::string& directory : {dead, live, older}) {
        std::filesystem::create_directory(directory);
        testsupport::writeTextFile(directory + "/d.dat", "partial");
    }
    OwnServer server(fileserver::Serve({{"/x/d.dat", data}, {"/x/crc.txt", list}}));
    EXPECT_EQ(failure([&] { TransferFile("/x/d.dat", "/x/crc.txt", "127.0.0.1", 0, serverSettings(server.port, work.path)); }),
              "passed");
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_EQ(testsupport::readTextFile(live + "/d.dat"), "partial");
    EXPECT_EQ(testsupport::readTextFile(older + "/d.dat"), "partial");
}

TEST(TransferFile, AThrottledServersRateIsMeasuredNearIt) {
    // 8 MiB at about 128 Mbit/s: 64 KiB every 4 ms.
    const std::string data = bytes(8 * 1048576, 5);
    testsupport::TempDir scratch("niccrc");
    testsupport::writeTextFile(scratch.file("d"), data);
    ComputeFileCrc(scratch.file("d"), scratch.file("l"));
    const std::string list = testsupport::readTextFile(scratch.file("l"));
    OwnServer server([&](platform::SocketHandle c, const std::string& p) {
        const std::string& body = p.find("crc") != std::string::npos ? list : data;
        OwnServer::Send(c, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < body.size(); at += 65536) {
            next += std::chrono::milliseconds(4);
            std::this_thread::sleep_until(next);
            OwnServer::Send(c, body.substr(at, 65536));
        }
    });
    testsupport::TempDir work("nicwork");
    const TransferSettings settings = serverSettings(server.port, work.path);
    // Expecting 400 fails and shows the rate measured; it must lie near the server's 125. Only the time in
    // the receive calls counts, and the server keeps sending into the socket's buffer while the client writes
    // its file, so a loaded machine measures high: the bounds still catch a rate off by a unit (8x).
    std::string answer = failure([&] { TransferFile("/x/d.dat", "/x/crc.txt", "127.0.0.1", 400, settings); });
    ASSERT_EQ(answer.substr(0, answer.find(" | ")), "Transfer speed error") << answer;
    double rate = std::atof(answer.substr(answer.find("Actual=") + 7).c_str());
    EXPECT_GT(rate, 125 * 0.4) << answer;
    EXPECT_LT(rate, 125 * 2.5) << answer;
    EXPECT_EQ(failure([&] { TransferFile("/x/d.dat", "/x/crc.txt", "127.0.0.1", 10, settings); }), "passed");
}

TEST(TransferFile, ALengthTheServerNeverSentDoesNotSpeedUpTheRate) {
    // 100 bytes in pieces 20 ms apart (well under 1 Mbit/s), under a length ten thousand times theirs
    // (below the long body's pause); the data still matches its list, so only the rate can fail.
    const std::string data = bytes(100, 9);
    testsupport::TempDir scratch("niccrc");
    testsupport::writeTextFile(scratch.file("d"), data);
    ComputeFileCrc(scratch.file("d"), scratch.file("l"));
    const std::string list = testsupport::readTextFile(scratch.file("l"));
    OwnServer server([&](platform::SocketHandle c, const std::string& p) {
        if (p.find("crc") != std::string::npos) {
            OwnServer::Send(c, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list);
            return;
        }
        OwnServer::Send(c, "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        for (std::size_t at = 0; at < data.size(); at += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            OwnServer::Send(c, data.substr(at, 10));
        }
    });
    testsupport::TempDir work("nicwork");
    const TransferSettings settings = serverSettings(server.port, work.path);
    std::string answer = failure([&] { TransferFile("/x/d.dat", "/x/crc.txt", "127.0.0.1", 1, settings); });
    ASSERT_EQ(answer.substr(0, answer.find(" | ")), "Transfer speed error") << answer;
    EXPECT_LT(std::atof(answer.substr(answer.find("Actual=") + 7).c_str()), 0.1) << answer;
}

}  // namespace
