#include "testing/postgres_cluster.h"

#include <gtest/gtest.h>

namespace {

// The cluster comes up on its socket, keeps what was committed over a
// restart and after a kill, and its server is gone when stopped.
TEST(PostgresCluster, KeepsCommittedRowsOverRestartAndKill)
{
    testing_peers::PostgresCluster cluster;
    ASSERT_TRUE(cluster.start()) << cluster.log();
    cluster.execute("CREATE TABLE t (v int); INSERT INTO t VALUES (7)");
    cluster.stop();
    EXPECT_FALSE(cluster.running());
    ASSERT_TRUE(cluster.start()) << cluster.log();
    cluster.execute("INSERT INTO t VALUES (8)");
    cluster.kill();
    ASSERT_TRUE(cluster.start()) << cluster.log();
    EXPECT_EQ(cluster.query("SELECT string_agg(v::text, ',' ORDER BY v) FROM t"), "7,8");
    EXPECT_THROW(cluster.execute("SELECT * FROM missing"), std::runtime_error);
}

} // namespace
