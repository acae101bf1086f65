#pragma once

#include <QStringList>
#include <QWizardPage>
#include <functional>
#include <optional>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace qv::ui {

// The "Upload URL" page of the connection windows: the addresses a result
// is uploaded to, in order. Add asks for a new one, a double-click edits
// one, Delete removes the selected one.
class UploadUrlPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit UploadUrlPage(QWidget *parent = nullptr);

    QStringList urls() const;
    void setUrls(const QStringList &urls);

    // Asks for an address (title, prompt, default); nullopt when cancelled.
    // Replaced in tests, which type no text into a modal input box.
    using AskText = std::function<std::optional<QString>(QWidget *parent, const QString &title, const QString &label,
                                                         const QString &text)>;
    void setAskText(AskText ask) { m_askText = std::move(ask); }

private:
    void addUrl();
    void editUrl(QListWidgetItem *item);
    void deleteUrl();

    QListWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_delete = nullptr;
    AskText m_askText;
};

} // namespace qv::ui
