#include "catalog/ui/ScriptListView.h"

#include <QMenu>

namespace qv::ui {

ScriptListView::ScriptListView(AppCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("scriptList"));
    m_menu = new QMenu(this);
}

QList<ScriptKey> ScriptListView::selectedKeys() const
{
    return {};
}

} // namespace qv::ui
