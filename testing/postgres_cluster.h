// A private PostgreSQL cluster for tests: initdb in a scratch folder of its
// own, the server listening only on a Unix socket in that folder, started
// and stopped by its pid. initdb and the server refuse to run as root, so
// under root both run as the "postgres" user (setpriv, which execs in place:
// the pid is the server's own).
#pragma once

#include "testing/scratch_dir.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace testing_peers {

class PostgresCluster {
public:
    // Makes the cluster (initdb); throws when that fails. fsync stays on, as
    // in a real centre, unless durable is false.
    explicit PostgresCluster(bool durable = true);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Starts the server (again on the same files) and waits until it takes
    // connections.
    bool start();
    // Fast shutdown (SIGINT), SIGKILL after a bound; waits for it.
    void stop();
    // The server ended as if the machine lost power: SIGKILL.
    void kill();
    bool running() const { return m_pid > 0; }

    // "host=<socket folder> port=… dbname=DB user=postgres", the superuser
    // of the cluster; local logins are trusted.
    std::string connection(const std::string& database = "postgres", const std::string& user = "postgres") const;
    // Runs statements as the superuser; throws with the server's message on failure.
    void execute(const std::string& sql, const std::string& database = "postgres") const;
    // The first column of the first row of a query, as text; empty for none.
    std::string query(const std::string& sql, const std::string& database = "postgres") const;

    const std::filesystem::path& dir() const { return m_dir; }
    std::string log() const;

private:
    const testing_support::ScratchDir m_scratch{"postgres"};
    const std::filesystem::path m_dir = m_scratch.path();
    const std::filesystem::path m_data = m_dir / "data";
    const std::filesystem::path m_socket = m_dir / "socket";
    bool m_durable = true;
    pid_t m_pid = -1;
};

// One cluster for the whole test binary, without fsync: started on first use
// (throws when it does not start), stopped and its folder removed when the
// binary ends. A case that stops it starts it again before it ends.
PostgresCluster& sharedCluster();

} // namespace testing_peers
