/*
 * Checks that the MariaDB and PostgreSQL servers accept a connection and give Thai text back
 * unchanged from a scratch table, so that a fault in the server setup can be told apart from one
 * in the code that runs scripts.
 */
#include "support/TestSupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>

using qvtest::ScratchDatabase;

// The servers that scripts/test starts answer, and keep Thai text intact.
class ServersSmoke : public ::testing::TestWithParam<ScratchDatabase::Kind>
{};

TEST_P(ServersSmoke, ConnectsAndRoundTripsThaiText)
{
    const auto info = GetParam() == ScratchDatabase::Kind::MySql ? qvtest::mysqlServer() : qvtest::postgresServer();
    // Checked before the scratch database is made, because making it already needs the server.
    QV_REQUIRE_SERVER(info);
    ScratchDatabase db(GetParam());
    db.exec(
        {QStringLiteral("CREATE TABLE t (name VARCHAR(50))"), QStringLiteral("INSERT INTO t VALUES ('โรงพยาบาล')")});
    QSqlQuery q(QSqlDatabase::database(db.connectionName()));
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT name FROM t")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("โรงพยาบาล"));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServersSmoke,
                         ::testing::Values(ScratchDatabase::Kind::MySql, ScratchDatabase::Kind::Postgres),
                         [](const auto &info) {
                             return info.param == ScratchDatabase::Kind::MySql ? std::string("MariaDB")
                                                                               : std::string("PostgreSQL");
                         });
