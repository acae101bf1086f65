#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>

namespace qv {

struct UploadOptions
{
    std::chrono::milliseconds connectTimeout{30000};
    // Longest wait without any byte moving either way. A collector that stops
    // answering would otherwise hold the program forever; a slow but moving
    // upload is never cut short by this.
    std::chrono::milliseconds stallTimeout{300000};
    // The collector's answer is read and thrown away, up to this much.
    qint64 maxResponseBody = 1024 * 1024;
    // Set from another thread to stop the transfer at its next progress
    // report; the status is then CancelledStatus.
    const std::atomic_bool *cancel = nullptr;
    // Told the bytes sent so far, every 256 KiB and at the end of the body.
    std::function<void(qint64 sent)> bytesSent;
    // When set, receives the collector's Retry-After header as sent (empty
    // when there was none): a busy collector says when to come back.
    QString *retryAfter = nullptr;
};

// The status of an upload stopped by the user.
inline QString uploadCancelledStatus()
{
    return QStringLiteral("Cancelled");
}

// Sends one file as multipart form data (a single part named fieldName,
// carrying the file's name without folder, application/octet-stream,
// Content-Transfer-Encoding binary) by POST to address, exactly as given.
//
// Returns the status text:
//   200                      "File(" + filePath + ") uploaded successfully"
//   another status below 500 "Error: " + the status code
//   500 or more, or failure  "Error encountered during POST: " + the message
//   cancelled                "Cancelled"
// Throws qv::Error when the file cannot be opened for reading.
QString UploadFile(const QString &address, const QString &fieldName, const QString &filePath,
                   const UploadOptions &options = {});

} // namespace qv
