// End-to-end runs of skiff1: the front end, the port setting, the service lifecycle, install and
// uninstall.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "e2e/server_fixture.h"

using namespace skiff::test;

namespace {

// Gives bare uppercase digits, so 8080 becomes 1F90; the caller puts the prefix in front. Sixteen
// bytes are ample for the eight digits of a 32-bit int and the terminator.
std::string Hex(int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", value);
  return buf;
}

} // namespace

using FrontEndE2ETest = ServerTest;

// The fixture starts one server before the loop and stops it afterwards, so the four requests also
// show that it goes on answering after each close. The third asks for keep-alive and must still be
// closed, as the INI here leaves KeepAlive unset.
TEST_F(FrontEndE2ETest, UnroutedRequestsGetTheEmptyReply) {
  for (const char *request :
       {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", "GET /soap/IMyInterface HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", "GET * HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(request);
    TRawReply reply = Send(request);
    EXPECT_TRUE(reply.Closed);
    EXPECT_EQ(reply.Bytes, UnroutedReply);
  }
}

TEST_F(FrontEndE2ETest, OtherMethodsAndBrokenRequestsGetNoReply) {
  for (const char *request :
       {"PUT / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "OPTIONS * HTTP/1.1\r\n\r\n",
        "NONSENSE\r\n\r\n", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n"}) {
    SCOPED_TRACE(request);
    // Closed is checked besides the empty Bytes because a server that merely kept silent would
    // leave Bytes empty too.
    TRawReply reply = Send(request);
    EXPECT_TRUE(reply.Closed);
    EXPECT_EQ(reply.Bytes, "");
  }
}

TEST_F(FrontEndE2ETest, SilentClientDoesNotDelayAnother) {
  const int silent = ConnectLoopback(FServer.Port());
  ASSERT_GE(silent, 0);
  // The blank line that ends a request head is missing, so the server is left waiting for the rest
  // of it.
  SendAll(silent, "GET / HTTP/1.1\r\nHost: half"); // and nothing more
  const auto start = std::chrono::steady_clock::now();
  // The three-second limit is longer than the two seconds allowed below, so a reply that is right
  // but late fails on the time and not on its bytes.
  EXPECT_EQ(Send("GET / HTTP/1.1\r\n\r\n", 3000).Bytes, UnroutedReply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ::close(silent);
}

TEST(ServiceE2ETest, PortIsReadFromTheIniBesideTheExecutable) {
  // Hexadecimal forms and a section name in another letter case.
  for (const char *form : {"0x", "$"}) {
    SCOPED_TRACE(form);
    // The constructor still picks a free port but leaves it out of the INI, so the text written
    // next is the only place the server can learn it from. Start polls that same port and fails if
    // the value was misread.
    TServerProcess server("", false);
    server.WriteIni("; settings\n[main]\n  PORT =  " + std::string(form) + Hex(server.Port()) +
                    "  \n");
    ASSERT_TRUE(server.Start()) << server.Stderr();
    EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n").Bytes, UnroutedReply);
    // The other tests stop the server with SIGTERM; an interrupt must lead to the same exit code
    // 0.
    EXPECT_EQ(server.Stop(SIGINT), 0);
  }
}

TEST(ServiceE2ETest, PortInUseFailsTheStart) {
  TServerProcess server;
  // Something else holds the port on every address.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the structure leaves sin_addr at INADDR_ANY, which covers the loopback address as
  // well.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(server.Port()));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // Run without switches, the program tries to serve and must end by itself. RunToEnd would kill
  // it after 15 seconds and return -1, so 1 means that it gave up on its own.
  EXPECT_EQ(server.RunToEnd({}), 1);
  ::close(holder);
  const std::string entry = "svrSkiff1: Service failed on start: Could not bind socket. "
                            "Address and port are already in use.\n";
  EXPECT_EQ(server.EventLog(), entry);
  // Where no log is read (a terminal, a container) the reason is on stderr all the same.
  EXPECT_EQ(server.Stderr(), entry);
  EXPECT_EQ(server.Stdout(), "");
}

// The value has to be checked before it is narrowed to 16 bits: 70000 would wrap to 70000 - 65536
// = 4464 and the server would listen there. The message shows the number without the INI comment
// behind it.
TEST(ServiceE2ETest, PortOutsideTheTcpRangeFailsTheStart) {
  TServerProcess server("", false);
  server.WriteIni("[Main]\nPort=70000 ; too big\n");
  EXPECT_EQ(server.RunToEnd({}), 1);
  const std::string entry =
      "svrSkiff1: Service failed on start: Port 70000 is outside the range 1 to 65535\n";
  EXPECT_EQ(server.EventLog(), entry);
  EXPECT_EQ(server.Stderr(), entry);
  EXPECT_EQ(server.Stdout(), "");
}

// A limit of zero or less is refused, by name, and the server runs with the default.
TEST(ServiceE2ETest, ZeroOrNegativeLimitsAreRefusedByName) {
  TServerProcess server("ListenQueue=0\nMaxConnections=-5 ; none\nReadTimeout=30\n");
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const int fd = ConnectLoopback(server.Port());
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.EventLog(),
            "svrSkiff1: Setting [Main] ListenQueue=0 is refused: a limit must be a positive "
            "number; 1024 is used\n"
            "svrSkiff1: Setting [Main] MaxConnections=-5 is refused: a limit must be a positive "
            "number; 10000 is used\n");
}

TEST(ServiceE2ETest, StartedServerSaysWhereItsListingIs) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const struct {
    const char *ini;
    std::string host;
  } cases[] = {
      {"", name}, // every address: the machine's name
      {"Bind=127.0.0.1 ; loopback only\n", "127.0.0.1"},
      {"Bind=localhost\n", "localhost"}, // a name resolves (to its IPv4 address here)
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ini);
    TServerProcess server(c.ini);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    // The line follows the bind, so it may come a moment after the port accepts.
    EXPECT_TRUE(WaitUntil([&] { return server.Stdout().find('\n') != std::string::npos; },
                          std::chrono::seconds(20), "the listing line"));
    EXPECT_EQ(server.Stdout(),
              "Listing: http://" + c.host + ":" + std::to_string(server.Port()) + "/wsdl\n");
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Stderr(), "");
    EXPECT_EQ(server.EventLog(), "");
  }
}

// A bad value in these two settings does not prevent the start: the server reports it, uses its
// default and serves.
TEST(ServiceE2ETest, IniCommentsAreHonouredAndBadNumbersReported) {
  TServerProcess server("", false);
  server.WriteIni("[Main]\nPort = " + std::to_string(server.Port()) +
                  " ; the admin port\nListenQueue=lots\nReadTimeout=30 ; seconds\n"
                  "[SOAP]\nFaultStatus=404\n");
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n").Bytes, UnroutedReply);
  EXPECT_EQ(server.Stop(), 0);
  // The whole log is compared, so it also shows that Port and ReadTimeout, both followed by
  // comments, raised no complaint. The [SOAP] report comes first although that section stands last
  // in the INI.
  const std::string reports =
      "svrSkiff1: Setting [SOAP] FaultStatus=404 is neither 200 nor 500; 200 is used\n"
      "svrSkiff1: Setting [Main] ListenQueue=lots is not a number; 1024 is used\n";
  EXPECT_EQ(server.EventLog(), reports);
  EXPECT_EQ(server.Stderr(), reports);
}

TEST(ServiceE2ETest, BodyLimitComesFromTheIni) {
  TServerProcess server("MaxContentLength=10\n");
  ASSERT_TRUE(server.Start()) << server.Stderr();
  // The body is 11 bytes against a limit of 10, the smallest excess there is. The connection
  // closes without a reply, the next request is served as usual and the event log stays empty.
  TRawReply reply = Exchange(server.Port(), "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n"
                                            "01234567890");
  EXPECT_TRUE(reply.Closed);
  EXPECT_EQ(reply.Bytes, "");
  EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n").Bytes, UnroutedReply);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.EventLog(), "");
}

TEST(ServiceE2ETest, StatusReachesTheNotifySocket) {
  TServerProcess server;
  const std::string socketPath = (server.Dir() / "notify").string();
  // A datagram socket keeps message boundaries, so each recv returns one whole notification, in
  // the order sent.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // The socket is bound and the variable set before Start, because Launch hands over the
  // environment as it stands at that moment and the first status is sent during start-up.
  server.SetEnv("NOTIFY_SOCKET", socketPath);

  // Takes the next notification, waiting up to ten seconds. On a timeout it returns a text that
  // matches no expected status, so the test fails readably instead of hanging in recv.
  auto next = [&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0)
      return std::string("(nothing)");
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EXPECT_EQ(next(), "STATUS=start pending"); // service main
  EXPECT_EQ(next(), "STATUS=start pending"); // service thread
  EXPECT_EQ(next(), "READY=1\nSTATUS=running");
  ::kill(server.Pid(), SIGUSR1); // interrogate
  EXPECT_EQ(next(), "READY=1\nSTATUS=running");
  // Stop returns once the process has exited, so the two closing notifications are already queued
  // when they are read below.
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(next(), "STOPPING=1\nSTATUS=stop pending");
  EXPECT_EQ(next(), "STATUS=stopped");
  ::close(fd);
}

TEST(ServiceE2ETest, InstallAndUninstallTheUnit) {
  TServerProcess server;
  const std::filesystem::path unitDir = server.Dir() / "units";
  std::filesystem::create_directory(unitDir);
  server.SetEnv("SKIFF_UNIT_DIR", unitDir.string());
  const std::filesystem::path unit = unitDir / "svrSkiff1.service";

  EXPECT_EQ(server.RunToEnd({"/install", "/silent"}), 0);
  EXPECT_EQ(server.Stdout(), "");
  EXPECT_EQ(ReadFile(unit), "[Unit]\n"
                            "Description=Skiff 1\n"
                            "After=network.target\n"
                            "\n"
                            "[Service]\n"
                            "Type=notify\n"
                            "ExecStart=\"" +
                                server.Binary().string() +
                                "\"\n"
                                "Restart=on-failure\n"
                                "DynamicUser=yes\n"
                                "StateDirectory=svrSkiff1\n"
                                "UMask=0027\n"
                                "NoNewPrivileges=yes\n"
                                "ProtectSystem=strict\n"
                                "PrivateTmp=yes\n"
                                "ProtectHome=yes\n"
                                "PrivateDevices=yes\n"
                                "ProtectKernelTunables=yes\n"
                                "ProtectKernelModules=yes\n"
                                "ProtectKernelLogs=yes\n"
                                "ProtectControlGroups=yes\n"
                                "ProtectClock=yes\n"
                                "ProtectHostname=yes\n"
                                "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
                                "RestrictNamespaces=yes\n"
                                "RestrictRealtime=yes\n"
                                "LockPersonality=yes\n"
                                "MemoryDenyWriteExecute=yes\n"
                                "SystemCallArchitectures=native\n"
                                "CapabilityBoundingSet=\n"
                                "\n"
                                "[Install]\n"
                                "WantedBy=multi-user.target\n");

  EXPECT_EQ(server.RunToEnd({"-Install"}), 1);
  EXPECT_EQ(server.Stdout(), "");
  EXPECT_EQ(server.Stderr(), "Service \"Skiff 1\" failed to install with error: "
                             "\"System Error.  Code: 17.\r\nFile exists\"\n");

  EXPECT_EQ(server.RunToEnd({"-UNINSTALL"}), 0);
  EXPECT_EQ(server.Stdout(), "Service uninstalled successfully\n");
  EXPECT_FALSE(std::filesystem::exists(unit));

  EXPECT_EQ(server.RunToEnd({"/uninstall"}), 1);
  EXPECT_EQ(server.Stderr(), "Service \"Skiff 1\" failed to uninstall with error: "
                             "\"System Error.  Code: 2.\r\nNo such file or directory\"\n");

  // Both switches: install wins.
  EXPECT_EQ(server.RunToEnd({"/uninstall", "/INSTALL"}), 0);
  EXPECT_EQ(server.Stdout(), "Service installed successfully\n");
  EXPECT_TRUE(std::filesystem::exists(unit));

  // No unit directory at all: the service manager cannot be reached.
  server.SetEnv("SKIFF_UNIT_DIR", (server.Dir() / "missing").string());
  EXPECT_EQ(server.RunToEnd({"/install"}), 1);
  EXPECT_EQ(server.Stderr(),
            "Application Error: System Error.  Code: 2.\r\nNo such file or directory\n");
}

// systemd reads the written unit as meant: its ExecStart names the installed binary even when
// the path holds characters the unit syntax treats specially.
TEST(ServiceE2ETest, TheWrittenUnitPassesSystemdVerification) {
  TServerProcess server;
  server.MoveInto("a $HOME ${X} 100%n");
  const std::filesystem::path unitDir = server.Dir() / "units";
  std::filesystem::create_directory(unitDir);
  server.SetEnv("SKIFF_UNIT_DIR", unitDir.string());
  ASSERT_EQ(server.RunToEnd({"/install", "/silent"}), 0) << server.Stderr();
  const std::filesystem::path unit = unitDir / "svrSkiff1.service";
  EXPECT_NE(ReadFile(unit).find("ExecStart=\"" + server.Dir().string() +
                                "/a $HOME ${X} 100%%n/skiff1\"\n"),
            std::string::npos)
      << ReadFile(unit);

  const std::filesystem::path output = server.Dir() / "verify.txt";
  const std::string command =
      "systemd-analyze verify '" + unit.string() + "' >'" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(output);
  EXPECT_EQ(ReadFile(output), "");

  // At least as hardened as the unit the package installs.
  const auto exposure = [&](const std::filesystem::path &file) {
    const std::string run = "systemd-analyze security --offline=true --no-pager '" + file.string() +
                            "' >'" + output.string() + "' 2>&1";
    const int rc = std::system(run.c_str());
    EXPECT_TRUE(WIFEXITED(rc)) << ReadFile(output);
    const std::string text = ReadFile(output);
    const std::size_t at = text.find("Overall exposure level for ");
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? 99.0 : std::stod(text.substr(text.find(": ", at) + 2));
  };
  const double written = exposure(unit);
  const double packaged = exposure(SKIFF_PACKAGED_UNIT);
  EXPECT_LE(written, packaged);
  EXPECT_LT(written, 9.0); // not "UNSAFE"
}

TEST(ServiceE2ETest, LeftoversOfKilledServersAreRemovedAtStart) {
  namespace fs = std::filesystem;
  TServerProcess server;
  const pid_t child = ::fork(); // the id of a process that no longer runs
  // _exit keeps the child from running the exit handlers and flushing the buffers it inherited
  // from the test. The waitpid after it is needed too: an unreaped child would remain as a zombie
  // and its id would still count as existing.
  if (child == 0)
    ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  // The test's own id belongs to a process that runs throughout, so whatever carries it must
  // survive the sweep.
  const std::string live = std::to_string(::getpid());
  const fs::path tmp = server.TempDir();
  for (const std::string &pid : {dead, live}) {
    std::ofstream(server.Dir() / ("skiff1_WSDLADMIN.INI." + pid + ".0.tmp")) << "[half";
    const fs::path dir = tmp / ("skiff-" + pid + "-aB3dE6");
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    std::ofstream(dir / "CorvaneSoapAttachment0") << "part";
  }
  ASSERT_TRUE(server.Start()) << server.Stderr();
  // The sweep runs once the listener is open.
  EXPECT_TRUE(WaitUntil(
      [&] { return !fs::exists(server.Dir() / ("skiff1_WSDLADMIN.INI." + dead + ".0.tmp")); },
      std::chrono::seconds(15), "the dead server's admin store temp to go"));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(tmp / ("skiff-" + dead + "-aB3dE6")); },
                        std::chrono::seconds(15), "the dead server's attachment directory to go"));
  // These checks come after both waits, when the sweep has already removed the dead process's
  // entries; made earlier, they would pass without proving anything.
  EXPECT_TRUE(fs::exists(server.Dir() / ("skiff1_WSDLADMIN.INI." + live + ".0.tmp")));
  EXPECT_TRUE(fs::exists(tmp / ("skiff-" + live + "-aB3dE6/CorvaneSoapAttachment0")));

  // A multipart request puts its second part in the server's own directory, gone with the call.
  const std::string body = "--B\r\nContent-Type: text/xml\r\n\r\n<x/>\r\n"
                           "--B\r\nContent-ID: <p1>\r\n\r\npart\r\n--B--\r\n";
  const TSplitReply reply = SplitReply(
      Exchange(server.Port(), "POST /soap/IMyInterface HTTP/1.1\r\nHost: x\r\nSOAPAction: \"\"\r\n"
                              "Content-Type: multipart/related; boundary=B\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(reply.Status, 200);
  // The directory name continues after the id, so it is looked up by prefix. The dash added in the
  // loop keeps id 12 from matching 123. The id must be read before Stop, which resets it to -1.
  const fs::path own = tmp / ("skiff-" + std::to_string(server.Pid()));
  std::vector<fs::path> owned;
  for (const auto &entry : fs::directory_iterator(tmp))
    if (entry.path().string().rfind(own.string() + "-", 0) == 0)
      owned.push_back(entry.path());
  ASSERT_EQ(owned.size(), 1u);
  // The directory outlives the call, but the file made for the part does not.
  EXPECT_TRUE(fs::is_empty(owned[0]));

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_FALSE(fs::exists(owned[0])); // a clean stop takes the server's directory along
  // Each count is 1 although two of each kind were planted, since those of the live process are
  // left alone.
  EXPECT_EQ(server.EventLog(), "svrSkiff1: Removed temporary files of processes that no longer "
                               "run: 1 of the administration store, 1 attachment directories\n");
}
