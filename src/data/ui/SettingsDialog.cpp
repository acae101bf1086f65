/*
 * Builds the settings window and passes the typed unit code to a lookup object that decides what
 * is shown. Each change of the code box goes to the lookup; its changed signal leads back to
 * showLookup(), which reads the tick, the Save state and the rows from it. The directory is opened
 * once per window, at the first show or the first lookUp(), whichever comes first. The unit and
 * the default service are saved separately, each by its own button, and a failure of either ends
 * in a message box.
 */
#include "data/ui/SettingsDialog.h"

#include "app/AppCore.h"
#include "app/DefaultService.h"
#include "app/ui/MessageBoxes.h"
#include "data/HospitalSettings.h"
#include "util/Error.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qv::ui {

namespace {

// Returns the widget with its own type, so that it can be created, named and assigned in one
// expression. The object name is read as Latin-1, the accessible name may hold any text.
template<typename W>
W *named(W *widget, const char *objectName, const QString &accessibleName)
{
    widget->setObjectName(QLatin1String(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

} // namespace

// The lookup is built from m_profile, so m_profile has to stay declared before m_lookup in the
// class: members are initialised in declaration order, whatever the order written here.
SettingsDialog::SettingsDialog(AppCore &core, QWidget *parent)
    : QDialog(parent),
      m_core(core),
      m_profile(core.profile()),
      m_lookup(std::make_unique<HospitalSettings>(m_profile, core.settingsPath(),
                                                  core.appDir() + HospitalSettings::DirectoryFile))
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("Setting"));
    setAccessibleName(windowTitle());

    const QString prompt = QStringLiteral("ระบุรหัสหน่วยงาน:");
    auto *promptLabel = named(new QLabel(prompt, this), "codeLabel", prompt);
    m_code = named(new QLineEdit(this), "codeEdit", prompt);
    promptLabel->setBuddy(m_code);
    m_tick = named(new QLabel(this), "foundTick", tr("Found"));
    m_tick->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(16, 16));
    m_tick->hide();

    m_unit = named(new QTreeWidget(this), "unitList", tr("Unit"));
    m_unit->setColumnCount(2);
    m_unit->setHeaderLabels({QStringLiteral("Params"), QStringLiteral("Value")});
    m_unit->setRootIsDecorated(false);
    m_unit->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_unit->setSelectionMode(QAbstractItemView::SingleSelection);
    m_unit->header()->resizeSection(0, 110);
    m_unit->setMinimumSize(420, 150);

    // The service host and credentials every new service starts from.
    auto *service = named(new QGroupBox(tr("Default service"), this), "defaultServiceGroup", tr("Default service"));
    m_host = named(new QLineEdit(core.settings().defaultHost, service), "serviceHostEdit", tr("Host"));
    m_host->setPlaceholderText(QStringLiteral("host[:port]"));
    m_user = named(new QLineEdit(core.settings().defaultUser, service), "serviceUserEdit", tr("User"));
    // The stored password is never put back in the box: an empty box keeps it.
    m_password = named(new QLineEdit(service), "servicePasswordEdit", tr("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(core.settings().defaultPassword.isEmpty() ? QString() : tr("(unchanged)"));
    m_saveService = named(new QPushButton(tr("Apply"), service), "saveServiceButton", tr("Apply"));
    // Push buttons in a dialog are auto-default, so Apply would take over the Enter key while it
    // has the focus. Switched off here and for Close, it leaves Save as the default button.
    m_saveService->setAutoDefault(false);
    auto *serviceForm = new QFormLayout(service);
    serviceForm->addRow(tr("Host:"), m_host);
    serviceForm->addRow(tr("User:"), m_user);
    serviceForm->addRow(tr("Password:"), m_password);
    serviceForm->addRow(QString(), m_saveService);

    m_save = named(new QPushButton(QStringLiteral("Save"), this), "saveButton", QStringLiteral("Save"));
    m_save->setDefault(true);
    // Stays disabled until showLookup() gets saveEnabled() from the lookup.
    m_save->setEnabled(false);
    auto *close = named(new QPushButton(QStringLiteral("Close"), this), "closeButton", QStringLiteral("Close"));
    close->setAutoDefault(false);

    auto *codeRow = new QHBoxLayout;
    codeRow->addWidget(promptLabel);
    codeRow->addWidget(m_code, 1);
    codeRow->addWidget(m_tick);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(codeRow);
    layout->addWidget(m_unit, 1);
    layout->addWidget(service);
    layout->addLayout(buttons);
    // A fixed dialog border.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The code box is still empty here. openDirectory() fills it later, so the first code already
    // travels through these connections.
    connect(m_code, &QLineEdit::textChanged, this, [this](const QString &text) { m_lookup->setCode(text); });
    connect(m_lookup.get(), &HospitalSettings::changed, this, &SettingsDialog::showLookup);
    // The only place where this window gives its profile to the core; until the signal comes, the
    // core is not handed the window's copy.
    connect(m_lookup.get(), &HospitalSettings::profileSaved, this, [this] { m_core.setProfile(m_profile); });
    connect(m_save, &QPushButton::clicked, this, &SettingsDialog::saveUnit);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_saveService, &QPushButton::clicked, this, &SettingsDialog::saveDefaultService);
}

// Defined here because the header only forward-declares HospitalSettings, and unique_ptr needs the
// complete type to delete it.
SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window can be shown many times, but the directory is opened only the first time. The flag
    // is set before the call, so a show event that arrives while openDirectory() is still running
    // does not start it again.
    if (!m_opened) {
        m_opened = true;
        openDirectory();
    }
}

// A missing directory and a failed read both end in a message, not in an exception, and the
// profile's code is put in the box in either case.
void SettingsDialog::openDirectory()
{
    try {
        if (!m_lookup->open())
            messageBoxes::inform(this,
                                 {QMessageBox::Information, windowTitle(), HospitalSettings::MissingDirectoryText});
    } catch (const Error &e) {
        showError(e.message());
    }
    // Setting the text runs the lookup even when it is the same as before.
    m_code->setText(m_profile.hoscode);
    // setText() emits textChanged only for a different text. With an empty hoscode and an empty
    // box it emits nothing, and this call alone reaches the lookup.
    m_lookup->setCode(m_code->text());
}

// The directory is opened first because openDirectory() writes the profile's own code into the
// box; done later, by the first show, it would overwrite the code given here.
void SettingsDialog::lookUp(const QString &code)
{
    if (!m_opened) {
        m_opened = true;
        openDirectory();
    }
    m_code->setText(code);
}

void SettingsDialog::showLookup()
{
    m_tick->setVisible(m_lookup->tickShown());
    m_save->setEnabled(m_lookup->saveEnabled());
    const auto rows = m_lookup->rows();
    if (rows.isEmpty()) {
        m_unit->clear();
        return;
    }
    // The list is refilled only when the rows changed, so the selection
    // stays while the user types.
    bool same = m_unit->topLevelItemCount() == rows.size();
    // A different row count makes `same` false before the loop starts, so topLevelItem(i) is never
    // asked for an item that is not there: with 3 items and 4 rows no text is compared and the
    // list is refilled.
    for (int i = 0; same && i < rows.size(); ++i)
        same = m_unit->topLevelItem(i)->text(0) == rows.at(i).first
            && m_unit->topLevelItem(i)->text(1) == rows.at(i).second;
    if (same)
        return;
    // clear() deletes the old items, and the tree takes ownership of the new ones.
    m_unit->clear();
    for (const auto &[param, value] : rows)
        m_unit->addTopLevelItem(new QTreeWidgetItem(QStringList{param, value}));
}

void SettingsDialog::saveUnit()
{
    try {
        m_lookup->save();
    } catch (const Error &e) {
        showError(e.message());
    }
    // Runs after a failure too, so the tick, the button and the rows match the state the lookup
    // was left in.
    showLookup();
}

void SettingsDialog::saveDefaultService()
{
    const QString typed = m_password->text();
    try {
        // The qv:: is needed: without it the name would find this member function. An empty box is
        // passed as nullopt, which is distinct from an empty password.
        qv::saveDefaultService(m_core, m_host->text(), m_user->text(),
                               typed.isEmpty() ? std::nullopt : std::optional<QString>(typed));
    } catch (const Error &e) {
        showError(e.message());
        // Leaves the typed password in the box, so the user can try again without retyping it.
        return;
    }
    m_password->clear();
    // Read again from the settings, because whether a password is stored may have changed since
    // the window was built.
    m_password->setPlaceholderText(m_core.settings().defaultPassword.isEmpty() ? QString() : tr("(unchanged)"));
}

void SettingsDialog::showError(const QString &message)
{
    messageBoxes::inform(this, {QMessageBox::Critical, windowTitle(), message});
}

} // namespace qv::ui
