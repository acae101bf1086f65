/*
 * Builds a wizard page that collects database settings and lets the wizard finish once the skip
 * box is ticked or a real connection has opened. The test button and the opening of the database
 * list both go through connectAndListDatabases(), which checks the entries, connects off the main
 * thread and hands one Attempt to its caller. m_open remembers a connection that succeeded and is
 * cleared when the user edits a connection entry, while m_testing marks an attempt still under
 * way. Changes to m_open or to the skip box emit completeChanged(), upon which QWizard asks
 * isComplete() again.
 */
#include "service/ui/DatabasePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/ui/MessageBoxes.h"
#include "run/DatabaseProbe.h"
#include "service/ui/OffMainThread.h"

namespace qv::ui {

// The editable database box: opening its list first connects, when no
// connection is open, so the list holds the server's databases.
class DatabaseNameBox : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<bool()> beforePopup; // false: the list opens later, if at all
    // Qt calls this when the user opens the list, by mouse or by key. If the hook answers false
    // nothing opens here; its owner can open the list later with showListNow(), which bypasses the
    // hook and so starts no second connection.
    void showPopup() override
    {
        if (beforePopup && !beforePopup())
            return;
        QComboBox::showPopup();
    }
    void showListNow() { QComboBox::showPopup(); }
    // Replaces the list; the text typed in the box stays.
    void setList(const QStringList &names)
    {
        // clear() also empties the edit text, and adding items to an empty box makes the first one
        // current. With "shop" typed and a new list of "a" and "b", the box would end up showing
        // "a" if the text were not saved first and put back last.
        const QString text = currentText();
        clear();
        addItems(names);
        setEditText(text);
    }
};

namespace {

QLineEdit *lineEdit(QWidget *parent, const QString &objectName, const QString &accessibleName)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(accessibleName);
    return edit;
}

} // namespace

DatabasePage::DatabasePage(QWidget *parent) : QWizardPage(parent)
{
    setObjectName(QStringLiteral("databasePage"));
    setTitle(QStringLiteral("Database"));

    m_provider = new QComboBox(this);
    m_provider->setObjectName(QStringLiteral("providerBox"));
    m_provider->setAccessibleName(QStringLiteral("Database provider:"));
    // Every provider is listed; those this computer cannot use are greyed,
    // saying what to install.
    QStringList unavailable;
    for (const QString &name : databaseprobe::providerNames()) {
        m_provider->addItem(name);
        const QString reason = databaseprobe::unavailableReason(name);
        if (reason.isEmpty())
            continue;
        // The cast holds because a QComboBox creates a QStandardItemModel by default; setting
        // another model on the box would break it. The flags stop the user from picking the row,
        // but setCurrentIndex() ignores them, so setEntries() can still show a stored provider
        // that is greyed here.
        auto *model = qobject_cast<QStandardItemModel *>(m_provider->model());
        QStandardItem *item = model->item(m_provider->count() - 1);
        item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        item->setToolTip(reason);
        unavailable << reason;
    }
    // The first item added became current by itself. Without this the page would start with a
    // provider nobody chose; now entries() gives an empty one until a choice is made.
    m_provider->setCurrentIndex(-1);
    m_unavailable = new QLabel(unavailable.join(QLatin1Char('\n')), this);
    m_unavailable->setObjectName(QStringLiteral("unavailableProvidersLabel"));
    m_unavailable->setAccessibleName(QStringLiteral("Providers not available"));
    m_unavailable->setWordWrap(true);
    m_unavailable->setVisible(!unavailable.isEmpty());

    m_address = lineEdit(this, QStringLiteral("serverAddressEdit"), QStringLiteral("DB server address:"));
    m_port = lineEdit(this, QStringLiteral("portEdit"), QStringLiteral("Port:"));
    // QLineEdit applies the validator to typing and pasting but not to setText(). The pattern also
    // matches an empty box, so an empty port can reach the entry check.
    m_port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_port));
    m_port->setText(QStringLiteral("3306"));
    m_user = lineEdit(this, QStringLiteral("databaseUserEdit"), QStringLiteral("Username:"));
    m_password = lineEdit(this, QStringLiteral("databasePasswordEdit"), QStringLiteral("Password:"));
    m_password->setEchoMode(QLineEdit::Password);
    m_database = new DatabaseNameBox(this);
    m_database->setObjectName(QStringLiteral("databaseNameBox"));
    m_database->setAccessibleName(QStringLiteral("Database name:"));
    m_database->setEditable(true);
    // Otherwise Enter would add the typed name to the list, which is meant to hold just the names
    // passed to setList().
    m_database->setInsertPolicy(QComboBox::NoInsert);
    m_test = new QPushButton(QStringLiteral("Test connection"), this);
    m_test->setObjectName(QStringLiteral("testConnectionButton"));
    m_test->setAccessibleName(QStringLiteral("Test connection"));
    m_skip = new QCheckBox(QStringLiteral("ไม่ใช้ฐานข้อมูลตอนนี้"), this);
    m_skip->setObjectName(QStringLiteral("skipDatabaseBox"));
    m_skip->setAccessibleName(QStringLiteral("ไม่ใช้ฐานข้อมูลตอนนี้"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Database provider:"), m_provider);
    form->addRow(QString(), m_unavailable);
    form->addRow(QStringLiteral("DB server address:"), m_address);
    form->addRow(QStringLiteral("Port:"), m_port);
    form->addRow(QStringLiteral("Username:"), m_user);
    form->addRow(QStringLiteral("Password:"), m_password);
    form->addRow(QStringLiteral("Database name:"), m_database);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_test, 0, Qt::AlignLeft);
    layout->addStretch();
    layout->addWidget(m_skip);
    // The skip box itself is left out, or it could not be unticked again once it had disabled the
    // others.
    m_entryWidgets = {m_provider, m_address, m_port, m_user, m_password, m_database, m_test};

    connect(m_test, &QPushButton::clicked, this, [this] { testConnection(); });
    connect(m_skip, &QCheckBox::toggled, this, &DatabasePage::applySkip);
    // A connection tested with other entries says nothing about these.
    for (QLineEdit *edit : {m_address, m_port, m_user, m_password})
        connect(edit, &QLineEdit::textEdited, this, [this] { setOpen(false); });
    // Unlike textEdited, this signal also fires when code changes the index, so setEntries() with
    // another provider closes the connection state too.
    connect(m_provider, &QComboBox::currentIndexChanged, this, [this] { setOpen(false); });
    m_database->beforePopup = [this] {
        // With a connection open the list is already filled, and with the skip box ticked there is
        // nothing to connect for. In other cases the popup is held back, because the answer
        // arrives only after this function has returned.
        if (m_open || m_skip->isChecked())
            return true;
        connectAndListDatabases([this](Attempt attempt) {
            if (attempt == Attempt::Open)
                m_database->showListNow();
        });
        return false;
    };
}

DatabaseEntries DatabasePage::entries() const
{
    DatabaseEntries e;
    e.skip = m_skip->isChecked();
    e.provider = m_provider->currentIndex() >= 0 ? m_provider->currentText() : QString();
    e.address = m_address->text();
    e.port = m_port->text();
    e.user = m_user->text();
    e.password = m_password->text();
    e.database = m_database->currentText();
    return e;
}

void DatabasePage::setEntries(const DatabaseEntries &entries)
{
    m_provider->setCurrentIndex(m_provider->findText(entries.provider, Qt::MatchExactly));
    m_address->setText(entries.address);
    // An empty stored port keeps what the box holds, which is 3306 on a fresh page.
    if (!entries.port.isEmpty())
        m_port->setText(entries.port);
    m_user->setText(entries.user);
    m_password->setText(entries.password);
    m_database->setEditText(entries.database);
    m_skip->setChecked(entries.skip);
    // setChecked() emits toggled only when the state changes, so the call here brings the widgets
    // into line even if it did not.
    applySkip();
}

// The database name is not looked at, so a page with an open connection and no name is complete;
// the registration reports that case as NeedDatabaseName and the wizard then focuses the box.
bool DatabasePage::isComplete() const
{
    return m_skip->isChecked() || m_open;
}

void DatabasePage::focusDatabaseName()
{
    m_database->setFocus();
}

void DatabasePage::setOpen(bool open)
{
    // Ten characters typed after a successful test thus emit completeChanged() once, at the first
    // of them.
    if (m_open == open)
        return;
    m_open = open;
    Q_EMIT completeChanged();
}

void DatabasePage::applySkip()
{
    const bool skip = m_skip->isChecked();
    // If the skip box is unticked during a test, the entries come back but the test button stays
    // off until the attempt ends.
    for (QWidget *w : std::as_const(m_entryWidgets))
        w->setEnabled(!skip && !(w == m_test && m_testing));
    Q_EMIT completeChanged();
}

void DatabasePage::note(const QString &text, bool failure)
{
    messageBoxes::inform(
        this, {failure ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Quorvalindex"), text});
}

void DatabasePage::testConnection(const std::function<void(bool)> &then)
{
    // A call made during a test is dropped whole: its `then` is not called and no testFinished
    // follows for it.
    if (m_testing)
        return;
    m_database->setList({});
    // This has to precede the attempt, because connectAndListDatabases() reports Open without
    // connecting while m_open is set.
    setOpen(false);
    connectAndListDatabases([this, then](Attempt attempt) {
        const bool open = attempt == Attempt::Open;
        if (open)
            note(QStringLiteral("Connection successful!"), false);
        else if (attempt == Attempt::MissingEntry)
            note(QStringLiteral("Connection failed!"), true);
        // After a connection error its own reason has been shown, alone.
        Q_EMIT testFinished(open);
        if (then)
            then(open);
    });
}

// Each path calls `then` once, but not at the same time: before this function returns when nothing
// is tried or an entry is missing, and later, from the completion callback, when a connection is
// attempted. Callers must cope with both. With the skip box ticked and no connection open the
// result is Failed, without a message.
void DatabasePage::connectAndListDatabases(const std::function<void(Attempt)> &then)
{
    if (m_skip->isChecked() || m_open) {
        then(m_open ? Attempt::Open : Attempt::Failed);
        return;
    }
    const DatabaseEntries e = entries();
    const databaseprobe::Settings settings{e.provider, e.address, e.port, e.user, e.password, e.database};
    if (const std::optional<databaseprobe::MissingEntry> missing = databaseprobe::missingEntry(settings)) {
        note(missing->message, true);
        switch (missing->field) {
        case databaseprobe::MissingEntry::Field::Provider: m_provider->setFocus(); break;
        case databaseprobe::MissingEntry::Field::Address: m_address->setFocus(); break;
        case databaseprobe::MissingEntry::Field::Port: m_port->setFocus(); break;
        case databaseprobe::MissingEntry::Field::User: m_user->setFocus(); break;
        }
        then(Attempt::MissingEntry);
        return;
    }
    m_testing = true;
    m_test->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // The worker captures its own copy of the settings and touches no widget, so the user may go
    // on editing meanwhile.
    runOffMainThread(
        this, [settings] { return databaseprobe::connectAndListDatabases(settings); },
        [this, then](const databaseprobe::Outcome &outcome) {
            // The order matters: applySkip() would leave the test button disabled if m_testing
            // were still set, and the list and m_open must be up to date before `then` runs, since
            // it may open the list at once.
            m_testing = false;
            unsetCursor();
            applySkip();
            if (outcome.connected)
                m_database->setList(outcome.databases);
            else
                note(outcome.error, true); // the database layer's own reason, alone
            setOpen(outcome.connected);
            then(outcome.connected ? Attempt::Open : Attempt::Failed);
        });
}

} // namespace qv::ui
