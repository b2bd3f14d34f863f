#include "central/store_fixture.h"

namespace {

using namespace store_test;

class Schema : public StoreTest {
};

// A second run applies nothing and makes nothing; the logins it made can
// log in, and the reading one may read but not write, also in a partition
// the writer made later.
TEST_F(Schema, InitTwiceThenRolesReadAndWriteAsGranted)
{
    const std::string db = m_database + "_own";
    cluster().execute("CREATE DATABASE " + central::db::quoteIdentifier(db));
    const std::string write = cluster().connection(db, "init_ingest");
    const std::string read = cluster().connection(db, "init_web");

    const central::InitResult first = central::initDatabase(cluster().connection(db), write, read);
    EXPECT_EQ(first.version, central::programSchemaVersion());
    EXPECT_EQ(first.applied, 1);
    EXPECT_EQ(first.summary(),
        "schema at version 1 (applied 1); created role \"init_ingest\"; created role \"init_web\"; granted "
        "central_writer to \"init_ingest\"; granted central_reader to \"init_web\"");

    const central::InitResult second = central::initDatabase(cluster().connection(db), write, read);
    EXPECT_EQ(second.summary(), "schema at version 1 (nothing to apply)");
    EXPECT_EQ(cluster().query("SELECT count(*) FROM schema_version", db), "1");
    EXPECT_EQ(cluster().query("SELECT string_agg(rolname || ':' || rolcanlogin, ',' ORDER BY rolname) FROM pg_roles"
                              " WHERE rolname LIKE 'init\\_%'"),
        "init_ingest:true,init_web:true");

    central::db::Connection writer(write);
    central::checkStore(writer);
    central::StoreWriter store(writer);
    const Day d{2027, 1, 4};
    store.write({in("k1", values(d, 0, {"TE1"}, {12.5f}))});
    EXPECT_EQ(cluster().query("SELECT tableowner FROM pg_tables WHERE tablename = 'slots_20270104'", db),
        "central_writer");

    central::db::Connection reader(read);
    central::checkStore(reader);
    EXPECT_EQ(reader.exec("SELECT vals[1] FROM slots").field(0, 0), "12.5");
    EXPECT_EQ(reader.exec("SELECT count(*) FROM slots_20270104").field(0, 0), "1");
    for (const char* sql : {"INSERT INTO stations (mqtt_id) VALUES ('k2')", "DELETE FROM slots",
             "CREATE TABLE mine (v int)"}) {
        try {
            reader.exec(sql);
            ADD_FAILURE() << "the reader ran " << sql;
        } catch (const central::db::Error& e) {
            EXPECT_EQ(e.sqlstate, "42501") << sql << ": " << e.what();
        }
    }
    writer.exec("INSERT INTO stations (mqtt_id) VALUES ('k2')");
}

// The reader and the writer refuse a database the schema is missing from.
TEST_F(Schema, CheckRefusesADatabaseWithoutTheSchema)
{
    const std::string db = m_database + "_bare";
    cluster().execute("CREATE DATABASE " + central::db::quoteIdentifier(db));
    central::db::Connection c(cluster().connection(db));
    EXPECT_EQ(central::schemaVersion(c), 0);
    try {
        central::checkStore(c);
        ADD_FAILURE() << "a bare database passed the check";
    } catch (const central::SchemaMismatch& e) {
        EXPECT_STREQ(e.what(), "database schema is at version 0, centrald needs 1: run centrald --init-db");
    }
    // A later version than the program's is refused too, by the same check.
    central::db::Connection mine(conninfo(writerLogin));
    execute("INSERT INTO schema_version (version) VALUES (2)");
    EXPECT_THROW(central::checkStore(mine), central::SchemaMismatch);
}

// A connection string without a login to make is refused before anything changes.
TEST_F(Schema, InitRefusesAConnectionStringWithoutUser)
{
    const std::string db = m_database + "_nouser";
    cluster().execute("CREATE DATABASE " + central::db::quoteIdentifier(db));
    EXPECT_THROW(central::initDatabase(cluster().connection(db), "dbname=" + db, cluster().connection(db, "x")),
        std::runtime_error);
    EXPECT_EQ(cluster().query("SELECT to_regclass('schema_version') IS NULL", db), "t");
}

} // namespace
