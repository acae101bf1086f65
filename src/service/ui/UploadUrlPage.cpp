/*
 * Keeps an ordered list of upload addresses that the user can add to, edit and delete from. The
 * list widget itself is the store: setUrls() fills it, the three button and double-click handlers
 * change it, and urls() reads it back, so there is no second copy to keep in step. Text is asked
 * for through m_askText, which the constructor sets to a modal input box and setAskText() can
 * replace.
 */
#include "service/ui/UploadUrlPage.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::ui {

UploadUrlPage::UploadUrlPage(QWidget *parent) : QWizardPage(parent)
{
    setObjectName(QStringLiteral("uploadUrlPage"));
    setTitle(QStringLiteral("Upload URL"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("uploadUrlList"));
    m_list->setAccessibleName(QStringLiteral("Upload URL"));
    m_add = new QPushButton(QStringLiteral("Add"), this);
    m_add->setObjectName(QStringLiteral("addUploadUrlButton"));
    m_add->setAccessibleName(QStringLiteral("Add"));
    m_delete = new QPushButton(QStringLiteral("Delete"), this);
    m_delete->setObjectName(QStringLiteral("deleteUploadUrlButton"));
    m_delete->setAccessibleName(QStringLiteral("Delete"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_delete);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);

    // getText returns an empty string on Cancel, so the ok flag is what separates a cancelled box
    // from an empty answer.
    m_askText = [](QWidget *parent, const QString &title, const QString &label,
                   const QString &text) -> std::optional<QString> {
        bool ok = false;
        const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
        return ok ? std::optional<QString>(answer) : std::nullopt;
    };
    connect(m_add, &QPushButton::clicked, this, &UploadUrlPage::addUrl);
    connect(m_delete, &QPushButton::clicked, this, &UploadUrlPage::deleteUrl);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &UploadUrlPage::editUrl);
}

QStringList UploadUrlPage::urls() const
{
    QStringList result;
    // Row order is the order of the addresses.
    for (int i = 0; i < m_list->count(); ++i)
        result << m_list->item(i)->text();
    return result;
}

void UploadUrlPage::setUrls(const QStringList &urls)
{
    // Clearing first makes this a replacement; without it the addresses would pile up on a second
    // call.
    m_list->clear();
    m_list->addItems(urls);
}

void UploadUrlPage::addUrl()
{
    const std::optional<QString> url = m_askText(this, QStringLiteral("Add upload URL"), QStringLiteral("URL:"),
                                                 QString());
    // Cancel and an empty answer both add nothing. The text is otherwise taken as typed, and an
    // address already in the list is added again.
    if (url && !url->isEmpty())
        m_list->addItem(*url);
}

void UploadUrlPage::editUrl(QListWidgetItem *item)
{
    if (!item)
        return;
    const std::optional<QString> url = m_askText(this, QStringLiteral("Upload URL"), QStringLiteral("URL:"),
                                                 item->text());
    // An empty answer keeps the old address, so editing cannot remove a row; that is left to
    // Delete.
    if (url && !url->isEmpty() && *url != item->text())
        item->setText(*url);
}

void UploadUrlPage::deleteUrl()
{
    // A row can be current without being selected, so both are checked before removal. Deleting a
    // QListWidgetItem also takes it out of its list.
    if (QListWidgetItem *item = m_list->currentItem(); item && item->isSelected())
        delete item;
}

} // namespace qv::ui
