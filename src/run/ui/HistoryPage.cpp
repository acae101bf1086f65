#include "run/ui/HistoryPage.h"

namespace qv::ui {

HistoryPage::HistoryPage(AppCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("historyPage"));
}

LogsPage::LogsPage(AppCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("logsPage"));
}

} // namespace qv::ui
