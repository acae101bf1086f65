#include "run/ResultArchive.h"

#include "run/ReportParams.h"
#include "util/Clock.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <zip.h>

namespace qv {

int FileId::reportYear(const ReportParams &params, const Clock &clock)
{
    const int i = params.selectedIndex();
    if (i >= 0 && i < params.years().size()) {
        bool ok = false;
        const int buddhist = params.years().at(i).toInt(&ok);
        if (ok)
            return buddhist - 543;
    }
    return clock.today().year();
}

QString FileId::stamp(const QDateTime &t)
{
    return QLatin1Char('_') + t.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString FileId::recordCount(qint64 count)
{
    return QStringLiteral("%1").arg(count, 7, 10, QLatin1Char('0'));
}

QString FileId::make(const QString &scriptId, const QString &hoscode, int year, const QString &stamp, qint64 count)
{
    return scriptId + QLatin1Char('_') + hoscode + QLatin1Char('_') + QString::number(year) + stamp + QLatin1Char('_')
        + recordCount(count);
}

namespace {

Error zipError(const QString &what, const QString &path, const QString &detail)
{
    return Error(QStringLiteral("%1 \"%2\": %3").arg(what, QDir::toNativeSeparators(path), detail),
                 QStringLiteral("EZipException"));
}

QString archiveErrorText(zip_t *za)
{
    return QString::fromUtf8(zip_strerror(za));
}

// Writes the archive with the entry compressed by the given method.
// Returns the entry's compressed and original sizes.
std::pair<zip_uint64_t, zip_uint64_t> write(const QString &archivePath, const QString &filePath,
                                            const QString &entryName, zip_int32_t method)
{
    if (QFileInfo::exists(archivePath) && !QFile::remove(archivePath))
        throw zipError(QStringLiteral("Cannot replace the archive"), archivePath, QStringLiteral("the file is in use"));
    int code = 0;
    const QByteArray archiveName = QFile::encodeName(archivePath);
    zip_t *za = zip_open(archiveName.constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw zipError(QStringLiteral("Cannot create the archive"), archivePath, text);
    }
    const QByteArray fileName = QFile::encodeName(filePath);
    zip_source_t *source = zip_source_file(za, fileName.constData(), 0, -1);
    if (!source) {
        const QString text = archiveErrorText(za);
        zip_discard(za);
        throw zipError(QStringLiteral("Cannot read"), filePath, text);
    }
    const QByteArray entry = entryName.toUtf8();
    const zip_int64_t index = zip_file_add(za, entry.constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        const QString text = archiveErrorText(za);
        zip_discard(za);
        throw zipError(QStringLiteral("Cannot add to the archive"), archivePath, text);
    }
    // Level 6 is deflate's normal level.
    if (zip_set_file_compression(za, zip_uint64_t(index), method, method == ZIP_CM_DEFLATE ? 6 : 0) < 0) {
        const QString text = archiveErrorText(za);
        zip_discard(za);
        throw zipError(QStringLiteral("Cannot compress into the archive"), archivePath, text);
    }
    if (zip_close(za) < 0) {
        const QString text = archiveErrorText(za);
        zip_discard(za);
        QFile::remove(archivePath);
        throw zipError(QStringLiteral("Cannot write the archive"), archivePath, text);
    }

    za = zip_open(archiveName.constData(), ZIP_RDONLY, &code);
    if (!za)
        throw zipError(QStringLiteral("Cannot read back the archive"), archivePath, QString::number(code));
    zip_stat_t st;
    zip_stat_init(&st);
    const int rc = zip_stat_index(za, 0, 0, &st);
    zip_discard(za);
    if (rc < 0)
        throw zipError(QStringLiteral("Cannot read back the archive"), archivePath, QStringLiteral("no entry"));
    return {st.comp_size, st.size};
}

} // namespace

void ResultArchive::pack(const QString &archivePath, const QString &filePath, const QString &entryName)
{
    const auto [compressed, original] = write(archivePath, filePath, entryName, ZIP_CM_DEFLATE);
    // Data that does not shrink is kept as it is.
    if (compressed > original)
        write(archivePath, filePath, entryName, ZIP_CM_STORE);
}

} // namespace qv
