/*
 * Gives a test its own PostgreSQL or MariaDB server in a fresh /tmp directory on a loopback port,
 * built and controlled entirely through shell commands passed to Run. Start must return true
 * before Stop, Resume, Sql or the connection strings mean anything. When Start fails it puts a
 * reason in why, except when mkdtemp fails, where why is left as it was. Each destructor stops the
 * server abruptly and removes the directory, but only when Start got far enough to set dir_.
 */
#pragma once

// Database servers of a test's own, for tests that stop and restart a server: doing that to
// the shared servers of scripts/test-db-servers.sh would disturb the suites running beside.
// Both need root (the servers' tools run as their system users) and the binaries that the
// shared servers use; Start says why when it cannot.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace veltrano::testing {

// Binding to port 0 lets the kernel choose a free port; getsockname reads the choice back, and the
// socket is closed so the server can bind that port itself.
inline int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Output is thrown away; the result is true only when the shell command exits with status 0.
inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// PostgreSQL with trust logins for "postgres" on 127.0.0.1.
class PrivatePostgres {
 public:
  bool Start(std::string& why) {
    const char* bin = std::getenv("VELTRANO_TEST_PG_BINDIR");
    if (bin == nullptr || ::geteuid() != 0 || !std::filesystem::exists(std::string(bin) + "/initdb")) {
      why = "needs root and VELTRANO_TEST_PG_BINDIR";
      return false;
    }
    bin_ = bin;
    char pattern[] = "/tmp/veltrano-pg-private-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    dir_ = pattern;
    port_ = FreeLoopbackPort();
    // One && chain: it makes the directory usable by the postgres user, runs initdb with trust
    // logins, appends the listen address, port, socket directory and fsync setting to
    // postgresql.conf, and then starts the server. Any failing step stops the rest.
    std::string setup = "chmod 755 " + dir_ + " && chown postgres " + dir_ + " && runuser -u postgres -- " + bin_ +
                        "/initdb -N -A trust -U postgres -D " + dir_ + "/data && printf \"" +
                        "listen_addresses='127.0.0.1'\\nport=" + std::to_string(port_) +
                        "\\nunix_socket_directories='" + dir_ + "'\\nfsync=off\\n\" >> " + dir_ +
                        "/data/postgresql.conf && " + Ctl("start");
    if (!Run(setup)) {
      why = "could not start a private PostgreSQL";
      return false;
    }
    return true;
  }
  ~PrivatePostgres() {
    // An empty dir_ means Start never created a directory, so there is no server to stop.
    if (dir_.empty()) return;
    Run(Ctl("stop -m immediate"));
    std::filesystem::remove_all(dir_);
  }
  std::string Ctl(const std::string& action) const {
    // -w -t 60 makes pg_ctl wait up to 60 s for the action to complete; the server log goes to
    // dir_/log.
    return "runuser -u postgres -- " + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/log -w -t 60 " + action;
  }
  bool Stop() const { return Run(Ctl("stop -m immediate")); }
  bool Resume() const { return Run(Ctl("start")); }
  // -h names the socket directory, so psql connects through the Unix socket in dir_.
  // ON_ERROR_STOP=1 turns an SQL error into a non-zero exit, and so into false.
  bool Sql(const std::string& sql) const {
    return Run("runuser -u postgres -- " + bin_ + "/psql -X -q -h " + dir_ + " -p " + std::to_string(port_) +
               " -U postgres -d postgres -v ON_ERROR_STOP=1 -c \"" + sql + "\"");
  }
  std::string Uri() const { return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres"; }
  int port() const { return port_; }

 private:
  std::string bin_;
  std::string dir_;
  int port_ = 0;
};

// MariaDB with a root login without password on 127.0.0.1.
class PrivateMariaDB {
 public:
  bool Start(std::string& why) {
    if (::geteuid() != 0 || !Run("command -v mariadbd && command -v mariadb-install-db")) {
      why = "needs root and mariadbd";
      return false;
    }
    char pattern[] = "/tmp/veltrano-my-private-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    dir_ = pattern;
    port_ = FreeLoopbackPort();
    if (!Run("mariadb-install-db --no-defaults --user=root --auth-root-authentication-method=normal --skip-test-db "
             "--skip-name-resolve --datadir=" + dir_ + "/data") ||
        !Resume() ||
        !Sql("DELETE FROM mysql.global_priv WHERE User = ''; CREATE USER IF NOT EXISTS 'root'@'127.0.0.1'; "
             "GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1'; FLUSH PRIVILEGES; CREATE DATABASE shop")) {
      why = "could not start a private MariaDB";
      return false;
    }
    return true;
  }
  ~PrivateMariaDB() {
    if (dir_.empty()) return;
    Stop();
    std::filesystem::remove_all(dir_);
  }
  bool Resume() const {
    // setsid with & detaches the server, so Run returns at once; readiness is polled below.
    if (!Run("setsid mariadbd --no-defaults --user=root --datadir=" + dir_ + "/data --socket=" + dir_ +
             "/sock --port=" + std::to_string(port_) + " --bind-address=127.0.0.1 --pid-file=" + dir_ +
             "/pid --log-error=" + dir_ + "/log --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=32M "
             "</dev/null &")) {
      return false;
    }
    // 300 tries at 100 ms each allow up to 30 s for the server to answer.
    for (int i = 0; i < 300; ++i) {
      if (Sql("SELECT 1")) return true;
      ::usleep(100000);
    }
    return false;
  }
  // As a crash would: no chance to say goodbye to the clients.
  bool Stop() const {
    bool killed = Run("kill -KILL $(cat " + dir_ + "/pid)");
    // Waits until the server stops answering, up to 100 tries of 100 ms, then 200 ms more. The
    // result reflects only whether kill succeeded.
    for (int i = 0; i < 100 && Sql("SELECT 1"); ++i) ::usleep(100000);
    ::usleep(200000);
    return killed;
  }
  bool Sql(const std::string& sql) const {
    return Run("mariadb --no-defaults -S " + dir_ + "/sock -u root -e \"" + sql + "\"");
  }
  std::string Dsn() const { return "root@tcp(127.0.0.1:" + std::to_string(port_) + ")/shop"; }
  int port() const { return port_; }

 private:
  std::string dir_;
  int port_ = 0;
};

}  // namespace veltrano::testing
