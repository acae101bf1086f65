/*
 * Holds the marker of protected values and the strict reader for the older stored form, which
 * throws on anything doubtful.
 */
#include "platform/SecretProtector.h"

#include "util/Error.h"

#include <QStringDecoder>

namespace qv {

const QString SecretProtector::StoredPrefix = QStringLiteral("qvsec1:");

QString SecretProtector::decodeOldForm(const QString &stored)
{
    const auto decoded = QByteArray::fromBase64Encoding(stored.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const auto invalid = []() {
        return Error(QStringLiteral("A stored password is neither in the protected form nor in the older Base64 "
                                    "form; enter the password again."),
                     QStringLiteral("ESecretError"));
    };
    // Checks the original text, since toLatin1() cannot represent every character.
    for (QChar c : stored.trimmed())
        if (c.unicode() > 0x7F)
            throw invalid();
    if (!decoded || decoded.decoded.isEmpty())
        throw invalid();
    // Text can be valid Base64 by chance: "abcd" decodes to 69 B7 1D, and B7 cannot start a UTF-8
    // character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(decoded.decoded);
    if (utf8.hasError())
        throw invalid();
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            throw invalid();
    return text;
}

} // namespace qv
