// The client over HTTPS: a local TLS server with a certificate made for the
// test by a throw-away CA, trusted only through the client's CA setting.
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "navidrome/client.h"
#include "net/http_client.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture, so SetUp generates new keys and starts a new server and TearDown
// undoes both. The server runs on thread_ while the test body acts as the client on the main
// thread.
class TlsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs that overlap on one machine out of each other's directory.
    dir_ = fs::temp_directory_path() / ("vt-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
    const std::string d = dir_.string();
    // -nodes leaves the keys unencrypted; otherwise openssl would ask for a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "cd '" + d + "' && openssl req -x509" + ec +
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vantorin Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem"
        " -days 2 -extfile ext.cnf";
    ASSERT_EQ(std::system((script + " >/dev/null 2>&1").c_str()), 0) << "openssl failed";

    server_ = std::make_unique<httplib::SSLServer>((dir_ / "server.pem").c_str(), (dir_ / "server.key").c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Get("/rest/ping", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("u") != "admin") {
        res.status = 401;
        return;
      }
      res.set_content(R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})", "application/json");
    });
    // Binding before the thread starts means the port is known here and base() can use it at once.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already listens: connections wait in its backlog.
  }

  void TearDown() override {
    // SetUp may have failed before the server or thread existed, hence the guards. stop() ends
    // listen_after_bind, so the join returns; destroying a thread that is still joinable would end
    // the process.
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  fs::path dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(TlsServer, TrustedThroughTheCaSetting) {
  HttpClientOptions options;
  options.ca_file = (dir_ / "ca.pem").string();
  NavidromeClient client(base(), "admin", "pw", options);
  auto envelope = client.call<nlohmann::json>("ping", {}, "");
  EXPECT_EQ(envelope.at("status"), "ok");
  // A second request rides on the pooled connection or a resumed session.
  EXPECT_NO_THROW(client.call<nlohmann::json>("ping", {}, ""));

  // Same CA but another user: the handshake succeeds and the server's 401 comes back as an error.
  NavidromeClient stranger(base(), "nobody", "pw", options);
  try {
    stranger.call<nlohmann::json>("ping", {}, "");
    ADD_FAILURE();
  } catch (const NdError& e) {
    EXPECT_STREQ(e.what(), "network error: HTTP status client error (401 Unauthorized)");
  }
}

// Without the CA setting the handshake fails before a response head arrives, which is reported as
// a request error.
TEST_F(TlsServer, UntrustedCertificateFailsToSend) {
  NavidromeClient client(base(), "admin", "pw");
  try {
    client.call<nlohmann::json>("ping", {}, "");
    ADD_FAILURE();
  } catch (const NdError& e) {
    EXPECT_STREQ(e.what(), "network error: error sending request");
  }
}

}  // namespace
}  // namespace vt
