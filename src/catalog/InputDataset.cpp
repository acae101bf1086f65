/*
 * Keeps the rows typed in for one input script and stores them as an XML packet in the Data folder
 * of the application folder. rebuild() sets up the fields, the owner and the rows. edit(),
 * append() and setValue() then take the table out of its browse state, and post() or cancel()
 * brings it back. m_modified tells savePendingInput() which of those two to use. Changes of state
 * are followed by notify(), which signals when isEditing() differs from the value last sent.
 */
#include "catalog/InputDataset.h"

#include "catalog/CatalogTree.h"
#include "catalog/ColumnTypes.h"
#include "catalog/InputValue.h"
#include "data/Records.h"
#include "util/Error.h"
#include "util/SafeName.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qv {

const QString InputDataset::TemplateFile = QStringLiteral("tmp_template.xml");

namespace {

// Width of a text field whose type names no size ("VARCHAR(50)", "int unsigned").
constexpr int DefaultTextWidth = 255;

} // namespace

void loadPacketFile(DataTable &table, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString()),
            QStringLiteral("EFOpenError"));
    QByteArray bytes = file.readAll();
    // A byte-order mark or line breaks before "<?xml" are not XML; drop them.
    qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // The byte-order mark counts only at the very start; the loop goes on behind it. A mark
    // followed by "\r\n" gives start = 5.
    while (start < bytes.size()
           && (bytes.at(start) == '\r' || bytes.at(start) == '\n' || bytes.at(start) == ' ' || bytes.at(start) == '\t'))
        ++start;
    if (start > 0)
        bytes.remove(0, start);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    table.load(buffer, path);
}

InputDataset::InputDataset(ParamSubstitution applyParams, const QString &appFolder, QObject *parent)
    : QObject(parent), m_applyParams(std::move(applyParams)), m_appFolder(appFolder)
{}

QString InputDataset::dataFilePath(const QString &table) const
{
    // The check comes before the name is built into a path, so a refused name never reaches the
    // file system. "visits" gives Data/data_visits.xml.
    checkSafeName(table, QStringLiteral("table name"));
    return QDir(m_appFolder).filePath(QStringLiteral("Data/data_") + table + QStringLiteral(".xml"));
}

void InputDataset::close()
{
    // A pending row is dropped here, not saved; callers that want to keep it run
    // savePendingInput() first.
    if (m_open && m_cds.state() != DataTable::State::Browse)
        m_cds.cancel();
    m_open = false;
    m_modified = false;
    notify();
}

void InputDataset::rebuild(DataTable &fieldList, Script *owner)
{
    // This must run before the table name and owner are replaced below: the row belongs to the old
    // table's file and takes the old script's defaults. If saving throws, the rebuild stops here.
    if (isEditing())
        savePendingInput();
    close();

    // Work everything out before touching the dataset, so a bad type or
    // table name leaves it closed and empty-handed.
    QList<FieldDef> defs;
    QString table;
    for (fieldList.first(); !fieldList.eof(); fieldList.next()) {
        // Read before the heading test, so a heading row's table_name counts too, and the last row
        // decides.
        table = fieldList.text(QStringLiteral("table_name"));
        // A heading row of the structure carries no field.
        if (fieldList.text(QStringLiteral("field_name")).isEmpty())
            continue;
        const QString type = fieldList.text(QStringLiteral("field_type"));
        FieldDef def{fieldList.text(QStringLiteral("field_name")), ColumnTypeToFieldKind(type), ColumnTypeSize(type)};
        // A plain "varchar" has size 0 and becomes 255 wide, while "varchar(50)" keeps 50.
        if (def.kind == FieldKind::String && def.width == 0)
            def.width = DefaultTextWidth;
        if (def.kind != FieldKind::String)
            def.width = 0;
        defs << def;
    }
    const QString dataFile = dataFilePath(table);

    m_cds.setFields(defs);
    m_tableName = table;
    setOwner(owner);
    const QString templateFile = QDir(m_appFolder).filePath(TemplateFile);
    if (QFileInfo::exists(dataFile))
        loadPacketFile(m_cds, dataFile);
    else if (QFileInfo::exists(templateFile))
        loadPacketFile(m_cds, templateFile);
    m_cds.first();
    // Set last, so a packet that fails to load leaves the dataset closed.
    m_open = true;
    notify();
}

void InputDataset::edit()
{
    if (!m_open)
        throw Error(QStringLiteral("cds: Cannot perform this operation on a closed dataset"),
                    QStringLiteral("EDatabaseError"));
    // Calling edit() again on a row already being edited must not clear m_modified, or
    // savePendingInput() would cancel the changes made so far.
    if (m_cds.state() == DataTable::State::Browse) {
        m_cds.edit();
        m_modified = false;
    }
    notify();
}

void InputDataset::append()
{
    if (!m_open)
        throw Error(QStringLiteral("cds: Cannot perform this operation on a closed dataset"),
                    QStringLiteral("EDatabaseError"));
    // The pending row is posted even when nothing was typed into it. If that throws, no new row is
    // started.
    if (isEditing())
        post();
    m_cds.append();
    m_modified = false;
    notify();
}

void InputDataset::setValue(const QString &field, const QVariant &value)
{
    // Checked before the row goes into edit, so a refused value changes nothing.
    const QVariant checked = checkedInputValue(m_cds.field(field), value);
    if (!isEditing())
        edit();
    m_cds.setValue(field, checked);
    // Must follow edit(), which resets the flag.
    m_modified = true;
}

void InputDataset::setText(const QString &field, const QString &text)
{
    setValue(field, inputValueFromText(m_cds.field(field), text));
}

// Copies the id and title while the record is certainly there, because refuseRowOfRemovedScript()
// needs them after it may have been freed. The service id comes from the parent of the catalog
// node that holds this very record.
void InputDataset::setOwner(Script *owner)
{
    m_owner = owner;
    m_ownerServiceId.clear();
    m_ownerInCatalog = false;
    m_ownerId = owner ? owner->id : QString();
    m_ownerTitle = owner ? owner->title : QString();
    if (!owner || !m_catalog)
        return;
    for (const CatalogNode *node : m_catalog->allNodes()) {
        if (node->script() == owner && node->parent() && node->parent()->service()) {
            m_ownerServiceId = node->parent()->service()->id;
            m_ownerInCatalog = true;
            return;
        }
    }
}

Script *InputDataset::ownerScript() const
{
    if (!m_owner || !m_catalog)
        return m_owner;
    // The stored pointer is only compared, so a freed record is not touched. An owner that
    // setOwner() did not find in the catalog gives nullptr as well.
    const CatalogNode *node = !m_ownerInCatalog ? nullptr : m_catalog->findScript(m_ownerServiceId, m_ownerId);
    // A record made anew under the same key is not the one the rows were
    // built for (its defaults are not filled in).
    return node && node->script() == m_owner ? node->script() : nullptr;
}

void InputDataset::refuseRowOfRemovedScript()
{
    // Keeping the row pending would refuse every later selection too.
    close();
    throw Error(QStringLiteral("The input script \"%1\" (id %2) no longer exists: it was removed while its row "
                               "was being edited. The row was not saved.")
                    .arg(m_ownerTitle, m_ownerId),
                QStringLiteral("EDatabaseError"));
}

void InputDataset::applyDefaults(const Script *owner)
{
    if (!owner)
        return;
    for (const QString &entry : owner->defaultValues) {
        // Cut at the first "=", so "note=a=b" sets note to "a=b". An entry without "=" stands for
        // an empty value.
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        const QString field = eq < 0 ? entry : entry.left(eq);
        QString value = eq < 0 ? QString() : entry.mid(eq + 1);
        // A value with a colon overwrites the field; one without fills it only when it is null.
        // Just the first colon is taken out, so "::name" reaches m_applyParams as ":name".
        if (value.contains(QLatin1Char(':'))) {
            // A report parameter always wins over what was typed.
            value.remove(value.indexOf(QLatin1Char(':')), 1);
            m_cds.setValue(field, m_applyParams(value));
        } else if (m_cds.isNull(field)) {
            m_cds.setValue(field, value);
        }
    }
}

void InputDataset::post()
{
    if (!isEditing())
        return;
    const Script *owner = ownerScript();
    // No owner at all is allowed and posts without defaults; an owner that was set but cannot be
    // found any more is refused.
    if (m_owner && !owner)
        refuseRowOfRemovedScript();
    applyDefaults(owner);
    m_cds.post();
    m_modified = false;
    // Signalled before the file is written, so listeners see the end of editing even if the write
    // throws.
    notify();
    writeDataFile();
}

void InputDataset::cancel()
{
    if (isEditing())
        m_cds.cancel();
    m_modified = false;
    notify();
}

void InputDataset::removeCurrent()
{
    if (!m_open)
        return;
    // A row being inserted is not in the data file yet, so cancelling it is enough and nothing is
    // written.
    if (m_cds.state() == DataTable::State::Insert) {
        cancel();
        return;
    }
    if (isEditing())
        cancel();
    if (m_cds.isEmpty())
        return;
    m_cds.remove();
    writeDataFile();
}

void InputDataset::savePendingInput()
{
    if (!isEditing())
        return;
    if (m_modified)
        post();
    else
        cancel();
    writeDataFile();
}

void InputDataset::writeDataFile()
{
    const QString path = dataFilePath(m_tableName);
    const QDir app(m_appFolder);
    if (!app.mkpath(QStringLiteral("Data")))
        throw Error(QStringLiteral("Cannot create the folder ") + app.filePath(QStringLiteral("Data")),
                    QStringLiteral("EInOutError"));
    // Merged before saving, so that the file holds the current rows and no change log.
    m_cds.mergeChangeLog();
    m_cds.saveToFile(path, DataTable::Encoding::Plain);
}

void InputDataset::notify()
{
    const bool editing = isEditing();
    if (editing != m_lastEditing) {
        m_lastEditing = editing;
        Q_EMIT editingChanged(editing);
    }
}

} // namespace qv
