#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace qv::update {

// The publisher's Ed25519 public key (32 bytes) that every update
// information file must be signed with.
QByteArray builtInPublicKey();

// Compares dotted versions part by part as numbers ("1.10" > "1.9", "1.2" ==
// "1.2.0"). A part that is not a number counts as 0.
int compareVersions(const QString &a, const QString &b);

// What the update-information file says. The file is "key=value" lines
// (version, url, size, sha256; other keys are ignored) and a last line
// "signature=<Base64 Ed25519 signature of every byte before that line>".
struct UpdateInfo
{
    QString version;
    QString url; // absolute, or relative to the information file's address
    qint64 size = 0;
    QByteArray sha256; // 32 bytes
};

// Checks the signature first, then reads the fields. Returns the reason
// when the file is not acceptable.
struct ParsedInfo
{
    std::optional<UpdateInfo> info;
    QString reason;
};
ParsedInfo parseSignedInfo(const QByteArray &file, const QByteArray &publicKey);

struct CheckResult
{
    enum Status {
        NotConfigured,  // no address in the settings
        UpToDate,       // the file names this version or an older one
        NewerAvailable, // info holds the newer version
        Unreachable,    // the file could not be fetched
        Rejected,       // fetched but not trusted or not readable (reason)
    };
    Status status = NotConfigured;
    UpdateInfo info;
    QString reason;
};

// "Is a new version available": what the timer and the Help menu ask.
bool isNewVersionAvailable(const CheckResult &result);
// The question of the Yes/No box for a newer version.
QString questionText(const CheckResult &result);
// What a check started by the user shows when there is nothing to ask:
// unreachable counts as "latest"; an update that was not trusted says why.
QString manualCheckText(const CheckResult &result);

// The program's files: a program in .../usr/bin belongs to the system's
// package manager and is never replaced by the program itself.
bool updatedByPackageManager(const QString &programDir);
QString packageManagerText(const QString &version);

// The update check of one application folder. Every outcome that is not
// "up to date" is written to the folder's WUPDATE.LOG with its reason.
class UpdateChecker
{
public:
    // `infoUrl` empty: not configured. `publicKey`: builtInPublicKey() in
    // the program; tests pass their own.
    UpdateChecker(QString appDir, QString infoUrl, QByteArray publicKey, QString runningVersion);

    // The address from section [update], key update_url, of the settings file.
    static QString configuredUrl(const QString &settingsFile);

    CheckResult check();

    // Downloads the newer version into <appDir>/Update/, checks its size and
    // SHA-256 and unpacks it (a ZIP of the program folder's files) into
    // <appDir>/Update/staged/. Returns the reason when it failed; then nothing
    // is staged and the download is deleted.
    QString downloadAndStage(const CheckResult &newer);

    QString stagedDir() const;
    void log(const QString &line) const;

private:
    QString m_appDir;
    QString m_infoUrl;
    QByteArray m_publicKey;
    QString m_runningVersion;
};

// Puts staged files in place in `programDir` (each through a temporary file
// renamed over the old one) and removes the staged folder. What the program
// calls as it ends. Returns the reason when it failed (files already replaced
// stay replaced; the rest stays staged for the next try); empty when done or
// nothing was staged.
QString applyStagedUpdate(const QString &appDir, const QString &programDir, QStringList *replaced = nullptr);

} // namespace qv::update
