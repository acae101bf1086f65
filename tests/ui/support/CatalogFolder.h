#pragma once

#include <QDateTime>
#include <memory>

#include "app/AppCore.h"
#include "support/AppFolder.h"
#include "util/Clock.h"

namespace qv::test {

// A started core on a temporary application folder with two services and
// their scripts (no database, no network), for the windows that show the
// catalog:
//   "http://a.example/" ("Alpha service"): 7 "Report seven"
//   "http://b.example/" ("Beta service"):  7 "Report seven B", 9 "Zeta",
//                                          10 "Alpha" (schedule active,
//                                          last run and status set)
// The synchronisation timer is stopped so that nothing reaches out.
class CatalogFolder
{
public:
    static const QString ServiceA;
    static const QString ServiceB;

    // `prepare` may add rows to the stores before they are saved and loaded.
    explicit CatalogFolder(const std::function<void(Stores &)> &prepare = {});
    ~CatalogFolder();

    AppCore &core() { return *m_core; }
    qvtest::AppFolder &folder() { return m_folder; }
    static QDateTime lastRun() { return QDateTime(QDate(2014, 11, 3), QTime(8, 30)); }

private:
    qvtest::AppFolder m_folder;
    ManualClock m_clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))};
    std::unique_ptr<AppCore> m_core;
};

} // namespace qv::test
