/*
 * Fills a set of stores with two services and three scripts, has the catalog tree build one branch
 * per service from them, and compares the resulting nodes with the expected captions. The stores
 * are the source and the tree the copy: a change to a store shows in the tree only after
 * updateServiceBranch runs again for that service. The temporary folder gives the stores an empty
 * place to load from.
 */
#include "catalog/CatalogTree.h"
#include "data/Stores.h"
#include "support/QtPrinters.h"
#include "util/Error.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

// Takes the texts in child order, so one list comparison covers the order, the running numbers and
// the leading "Optimize data" node.
QStringList captions(const CatalogNode *serviceNode)
{
    QStringList list;
    for (const auto &child : serviceNode->children())
        list << child->text();
    return list;
}

ScriptRow script(const QString &serviceId, const QString &id, const QString &title, const QString &cron = {})
{
    ScriptRow r;
    r.serviceId = serviceId;
    r.id = id;
    r.title = title;
    // The CR LF pair shows that splitting into sqlLines drops the carriage return as well as the
    // line feed.
    r.sql = QStringLiteral("select 1\r\nfrom dual");
    r.schedule.event_cron_string = cron;
    return r;
}

} // namespace

// Branches built from the stores: each service gets its own scripts (two
// services both have a "7"), in id order, and only scheduled scripts reach
// the scheduler. Rebuilding a branch keeps its service node and record.
TEST(CatalogTree, BranchesComeFromTheTypedStoresByServiceKey)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    const QString a = QStringLiteral("http://h/a");
    const QString b = QStringLiteral("http://h/b");
    for (const QString &id : {a, b}) {
        ServiceRow s;
        s.id = id;
        s.name = QStringLiteral("Service ") + id.right(1);
        s.uploadUrls = QStringLiteral("http://up/1,");
        stores.services().insert(s);
    }
    stores.scripts().insert(script(a, QStringLiteral("7"), QStringLiteral("A seven"), QStringLiteral("0 0 8 * * * *")));
    stores.scripts().insert(script(a, QStringLiteral("12"), QStringLiteral("A twelve")));
    stores.scripts().insert(script(b, QStringLiteral("7"), QStringLiteral("B seven")));

    CatalogTree tree;
    QStringList scheduled;
    const auto scheduler = [&](const ScriptRow &r) { scheduled << r.serviceId + QLatin1Char('/') + r.id; };
    CatalogNode *nodeA = tree.updateServiceBranch(stores, a, scheduler);
    CatalogNode *nodeB = tree.updateServiceBranch(stores, b, scheduler);
    // Ids sort as text, so "12" comes before "7" although it was inserted later and is the larger
    // number. The number in a caption is the position in the branch, not the id.
    EXPECT_EQ(captions(nodeA), QStringList({"Optimize data", "1. A twelve", "2. A seven"}));
    EXPECT_EQ(captions(nodeB), QStringList({"Optimize data", "1. B seven"}));
    EXPECT_EQ(scheduled, QStringList({a + "/7"}));
    EXPECT_EQ(nodeA->text(), QStringLiteral("Service a"));
    EXPECT_EQ(nodeA->service()->uploadUrls, QStringList({"http://up/1", ""}));
    EXPECT_EQ(tree.findScript(b, QStringLiteral("7"))->script()->title, QStringLiteral("B seven"));
    EXPECT_EQ(tree.findScript(a, QStringLiteral("7"))->script()->sqlLines, QStringList({"select 1", "from dual"}));

    stores.scripts().remove(a, QStringLiteral("12"));
    // Called without a scheduler this time. The node pointer must stay the same, while the script
    // children are renewed and numbered from 1 again.
    EXPECT_EQ(tree.updateServiceBranch(stores, a), nodeA);
    EXPECT_EQ(captions(nodeA), QStringList({"Optimize data", "1. A seven"}));
    EXPECT_EQ(nodeA->service()->scriptCount(), 1);
    EXPECT_EQ(tree.services().size(), 2u);

    EXPECT_THROW(tree.updateServiceBranch(stores, QStringLiteral("http://h/none")), Error);
}
