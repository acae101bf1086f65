#include "catalog/ui/ScriptPage.h"

#include <QComboBox>
#include <QSplitter>
#include <QVBoxLayout>

namespace qv::ui {

ScriptPage::ScriptPage(AppCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("scriptPage"));
    auto *layout = new QVBoxLayout(this);
    m_years = new QComboBox(this);
    m_years->setObjectName(QStringLiteral("yearList"));
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setObjectName(QStringLiteral("sqlSplitter"));
    layout->addWidget(m_years);
    layout->addWidget(m_splitter);
}

void ScriptPage::moveSplitterToTop() {}

} // namespace qv::ui
