/*
 * Runs SQL on one SQLite connection and hands query results back as text held in memory. ExecDML
 * and GetTable both prepare and bind through a Statement that lives for one call, step it to its
 * end, and leave the outcome in the last error and message of the database object. Database
 * failures are reported that way and by return values, while a bad row or column index in a table
 * throws. A table owns copies of its cells, so it can be read after the connection is closed.
 */
#include "browser/database/BcSQLite3.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdio>

// ------------------------------------------------------------------ exception

BcSQLite3Exception::BcSQLite3Exception(int32_t code, const char* description)
    : m_code(code),
      m_message(sqlite3_mprintf("%s[%d]: %s", "CPPSQLITE_ERROR", code, description ? description : ""))
{
}

// The copy gets a message of its own, because each exception frees its message in the destructor.
BcSQLite3Exception::BcSQLite3Exception(const BcSQLite3Exception& other)
    : m_code(other.m_code), m_message(sqlite3_mprintf("%s", other.m_message ? other.m_message : ""))
{
}

BcSQLite3Exception& BcSQLite3Exception::operator=(const BcSQLite3Exception& other)
{
    // Assigning an exception to itself would otherwise free the message before it is copied.
    if (this != &other) {
        sqlite3_free(m_message);
        m_code = other.m_code;
        m_message = sqlite3_mprintf("%s", other.m_message ? other.m_message : "");
    }
    return *this;
}

BcSQLite3Exception::~BcSQLite3Exception() { sqlite3_free(m_message); }

// ---------------------------------------------------------------------- table

void BcSQLite3Table::SetRow(int32_t row)
{
    // A row out of range throws before m_currentRow changes, so the table stays on the row it had.
    if (row < 0 || row >= m_rows)
        throw BcSQLite3Exception(BcSQLite3Exception::kErrorCode, "Invalid row index requested");
    m_currentRow = row;
}

const char* BcSQLite3Table::FieldValue(int32_t column) const
{
    // A table without rows has no current row: no value is read outside the results.
    if (column < 0 || column >= m_columns || m_rows <= 0)
        throw BcSQLite3Exception(BcSQLite3Exception::kErrorCode, "Invalid field index requested");
    // The first m_columns cells hold the column names, hence the + 1. With 3 columns, row 1 and
    // column 2 the index is (1 + 1) * 3 + 2 = 8. The pointer returned belongs to the table's cell.
    const Cell& cell = m_cells[static_cast<size_t>(m_currentRow + 1) * static_cast<size_t>(m_columns) +
                               static_cast<size_t>(column)];
    return cell.isNull ? nullptr : cell.text.c_str();
}

const char* BcSQLite3Table::FieldValue(int32_t column, const char* defaultText) const
{
    // The default replaces only an SQL NULL: an empty text is returned as it is, and a bad column
    // still throws.
    const char* value = FieldValue(column);
    return value ? value : defaultText;
}

// ------------------------------------------------------------------- database

namespace {

// A prepared statement, finalised at the end of its scope.
class Statement {
public:
    Statement(sqlite3* db, const char* text, const BcSQLite3Values& values)
    {
        // Only the first statement in the text is compiled; whatever follows it is not run, as no
        // tail pointer is asked for.
        m_status = sqlite3_prepare_v2(db, text, -1, &m_statement, nullptr);
        if (m_status != SQLITE_OK)
            return;
        if (m_statement == nullptr) {  // only white space or a comment
            m_status = SQLITE_MISUSE;
            return;
        }
        // SQLite numbers parameters from 1. A value too many fails with SQLITE_RANGE, while a
        // parameter left without a value reads as NULL.
        int index = 1;
        for (const BcSQLite3Value& value : values) {
            if (value.IsNull())
                m_status = sqlite3_bind_null(m_statement, index);
            else if (value.IsText())
                m_status = sqlite3_bind_text(m_statement, index, value.Text().c_str(),
                                             static_cast<int>(value.Text().size()), SQLITE_TRANSIENT);
            else
                m_status = sqlite3_bind_int64(m_statement, index, value.Number());
            if (m_status != SQLITE_OK)
                return;
            ++index;
        }
    }
    // After a failed prepare the pointer is null, which sqlite3_finalize accepts.
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int Status() const { return m_status; }
    sqlite3_stmt* Get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_status = SQLITE_OK;
};

} // namespace

BcSQLite3DB::~BcSQLite3DB() { Close(); }

int32_t BcSQLite3DB::Open(const XpStringT<char>& path, bool create)
{
    // An object holds one connection at a time, so opening again drops the former one first.
    Close();
    // Without `create` a missing file is an error and the database cannot be written.
    const int mode = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    const int status = sqlite3_open_v2(path.GetBuffer(), &m_handle, mode | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (status != SQLITE_OK) {
        // The message is read from the handle, so this must come before the close.
        SetError(status);
        // sqlite3_open_v2 may hand out a handle even when it fails.
        sqlite3_close(m_handle);
        m_handle = nullptr;
        return status;
    }
    // Callers get primary codes only: a busy file gives 5 (SQLITE_BUSY), not a variant such as
    // 261.
    sqlite3_extended_result_codes(m_handle, 0);
    // The settings are made before the busy timeout, so a file another
    // connection holds does not make them wait; their results do not matter.
    sqlite3_exec(m_handle, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(m_handle, "PRAGMA journal_mode = MEMORY", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(m_handle, m_busyTimeoutMs);
    m_lastError = SQLITE_OK;
    m_lastMessage.clear();
    return SQLITE_OK;
}

void BcSQLite3DB::Close()
{
    if (m_handle == nullptr)
        return;
    // Every statement is finalised at the end of its call, so the close never fails as busy.
    sqlite3_close(m_handle);
    m_handle = nullptr;
}

void BcSQLite3DB::SetError(int32_t code)
{
    m_lastError = code;
    // A misuse found here, such as a closed database or an empty statement, was never recorded in
    // the handle, so its text comes from the code alone.
    m_lastMessage = m_handle != nullptr && code != SQLITE_MISUSE ? sqlite3_errmsg(m_handle) : sqlite3_errstr(code);
}

int32_t BcSQLite3DB::ExecDML(const char* statement, const BcSQLite3Values& values)
{
    if (m_handle == nullptr) {
        SetError(SQLITE_MISUSE);
        return -1;
    }
    Statement prepared(m_handle, statement, values);
    int status = prepared.Status();
    if (status == SQLITE_OK) {
        // Rows that the statement yields are stepped over and dropped; it is complete only at
        // SQLITE_DONE.
        do
            status = sqlite3_step(prepared.Get());
        while (status == SQLITE_ROW);
    }
    if (status != SQLITE_DONE) {
        SetError(status == SQLITE_OK ? SQLITE_ERROR : status);
        return -1;
    }
    m_lastError = SQLITE_OK;
    m_lastMessage.clear();
    // 0 means that it ran but changed no row, unlike the -1 of a failure. After a statement that
    // is no INSERT, UPDATE or DELETE, this is still the count of the last one that was.
    return sqlite3_changes(m_handle);
}

BcSQLite3Table BcSQLite3DB::GetTable(const char* statement, const BcSQLite3Values& values)
{
    BcSQLite3Table table;
    if (m_handle == nullptr) {
        SetError(SQLITE_MISUSE);
        return table;
    }
    Statement prepared(m_handle, statement, values);
    int status = prepared.Status();
    if (status != SQLITE_OK) {
        SetError(status);
        return table;
    }
    const int columns = sqlite3_column_count(prepared.Get());
    std::vector<BcSQLite3Table::Cell> cells;
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(prepared.Get(), c);
        cells.push_back({name ? name : "", name == nullptr});
    }
    int32_t rows = 0;
    while ((status = sqlite3_step(prepared.Get())) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            // SQLite's text lasts only until the next step, so it is copied. Its length is asked
            // for after the conversion to text, so that it counts the bytes of that form.
            const unsigned char* text = sqlite3_column_text(prepared.Get(), c);
            if (text == nullptr)
                cells.push_back({std::string(), true});
            else
                cells.push_back({std::string(reinterpret_cast<const char*>(text),
                                             static_cast<size_t>(sqlite3_column_bytes(prepared.Get(), c))),
                                 false});
        }
        ++rows;
    }
    // The table is filled only after the last row, so a query that breaks off midway returns an
    // empty table, not part of the rows. An empty result has its columns set, and the last error
    // tells the two apart.
    if (status != SQLITE_DONE) {
        SetError(status);
        return table;
    }
    m_lastError = SQLITE_OK;
    m_lastMessage.clear();
    table.m_columns = columns;
    table.m_rows = rows;
    table.m_cells = std::move(cells);
    return table;
}

// ------------------------------------------------------------------------ MD5

XpStringT<char> BcGetMD5String(const XpStringT<char>& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.GetBuffer(), static_cast<size_t>(text.Length()), digest, &length, EVP_md5(), nullptr) != 1 ||
        length != 16)
        return XpStringT<char>("");
    // 32 digits and the closing null. Each round writes two digits and a null that the next one
    // overwrites; the last, at offset 30, puts its null at 32.
    char hex[33];
    for (unsigned int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return XpStringT<char>(hex);
}
