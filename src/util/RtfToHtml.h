#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace qv {

// A rich-text file turned into what a text viewer can show: HTML for the
// viewer, the same text without formatting, and the pictures the HTML refers
// to by name (<img src="NAME">), as the bytes of a PNG or JPEG file.
struct RtfHtml
{
    QString html;
    QString plainText; // paragraphs separated by '\n'
    QString title;     // the document's own title, when it names one
    QHash<QString, QByteArray> images;
};

// Reads the subset of RTF a manual needs: groups, paragraphs with their
// alignment, indents and spacing, bold, italic, underline, font sizes,
// 8-bit text in the document's code page (\ansicpg, or the Thai code page
// for a Thai font), \uN characters, bullet and numbered list text, and PNG
// or JPEG pictures. Everything else (unknown control words, tables of
// fonts, colours and styles, metafile pictures) is skipped, never an error:
// a damaged file shows what can be read of it.
RtfHtml rtfToHtml(const QByteArray &rtf);

// Decodes text of a Windows code page. The Thai code page (874) is built in;
// others go through Qt's converters and fall back to Latin-1.
QString decodeCodePage(const QByteArray &bytes, int codePage);

} // namespace qv
