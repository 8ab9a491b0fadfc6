#pragma once
// A thin layer over SQLite 3 for the per-folder image databases: one
// connection, the complete result of a query held in memory with a row
// cursor, the exception a bad row or column raises, and the MD5 digest that
// names the database files.
//
// Every statement is prepared and its values are bound, never spliced into
// the text, so a folder or file name can hold any character. A failed
// statement answers -1 (or an empty table) and leaves its SQLite code and
// message readable; the connection stays open, so the caller decides what
// the failure means (a busy file, a damaged one). No locks: one thread at a
// time per connection and its tables.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/strings/XpString.h"

struct sqlite3;

// Raised by BcSQLite3Table for a row or column it does not hold.
class BcSQLite3Exception {
public:
    static constexpr int32_t kErrorCode = 1000;

    // The message is "CPPSQLITE_ERROR[<code>]: <description>".
    BcSQLite3Exception(int32_t code, const char* description);
    BcSQLite3Exception(const BcSQLite3Exception& other);
    BcSQLite3Exception& operator=(const BcSQLite3Exception& other);
    virtual ~BcSQLite3Exception();

    int32_t GetErrorCode() const { return m_code; }
    const char* GetErrorMessage() const { return m_message; }

private:
    int32_t m_code;
    char* m_message;  // from sqlite3_mprintf, freed with sqlite3_free
};

// A value bound to a statement's "?" parameter: a text, an integer or SQL NULL.
class BcSQLite3Value {
public:
    BcSQLite3Value(const char* text) : m_text(text ? text : ""), m_kind(Kind::Text) {}  // NOLINT
    BcSQLite3Value(const XpStringT<char>& text) : m_text(text.GetBuffer()), m_kind(Kind::Text) {}  // NOLINT
    BcSQLite3Value(int64_t number) : m_number(number), m_kind(Kind::Number) {}  // NOLINT
    BcSQLite3Value(int32_t number) : m_number(number), m_kind(Kind::Number) {}  // NOLINT
    static BcSQLite3Value Null() { return BcSQLite3Value(); }

    bool IsText() const { return m_kind == Kind::Text; }
    bool IsNull() const { return m_kind == Kind::Null; }
    const std::string& Text() const { return m_text; }
    int64_t Number() const { return m_number; }

private:
    enum class Kind { Text, Number, Null };
    BcSQLite3Value() : m_kind(Kind::Null) {}

    std::string m_text;
    int64_t m_number = 0;
    Kind m_kind;
};
using BcSQLite3Values = std::vector<BcSQLite3Value>;

// The complete result of one query. Values are texts (SQL NULL is a null
// pointer); the column names come first, as in sqlite3_get_table.
class BcSQLite3Table {
public:
    BcSQLite3Table() = default;
    BcSQLite3Table(BcSQLite3Table&&) = default;
    BcSQLite3Table& operator=(BcSQLite3Table&&) = default;
    virtual ~BcSQLite3Table() = default;

    // -1 after a failed query.
    int32_t NumRows() const { return m_rows; }
    int32_t NumFields() const { return m_columns; }
    // Throws BcSQLite3Exception ("Invalid row index requested") unless 0 <= row < NumRows.
    void SetRow(int32_t row);
    // The value of the column in the current row, null for SQL NULL. Throws
    // BcSQLite3Exception ("Invalid field index requested") unless the column
    // exists and the table holds a row.
    const char* FieldValue(int32_t column) const;
    // As above, with the default text in place of SQL NULL.
    const char* FieldValue(int32_t column, const char* defaultText) const;

private:
    friend class BcSQLite3DB;
    struct Cell {
        std::string text;
        bool isNull = true;
    };

    int32_t m_columns = -1;
    int32_t m_rows = -1;
    int32_t m_currentRow = 0;
    // Column names, then the values row by row: the value of column c in
    // row r is at (r + 1) x columns + c.
    std::vector<Cell> m_cells;
};

class BcSQLite3DB {
public:
    // How long a statement waits for a file another connection holds.
    static constexpr int32_t kDefaultBusyTimeoutMs = 2000;

    BcSQLite3DB() = default;
    BcSQLite3DB(const BcSQLite3DB&) = delete;
    BcSQLite3DB& operator=(const BcSQLite3DB&) = delete;
    virtual ~BcSQLite3DB();

    // Opens (and when missing creates) the database file. On success the
    // connection turns synchronous writes off, keeps its journal in memory
    // and then waits up to the busy timeout for a file another connection
    // holds. Answers SQLite's result code, 0 (SQLITE_OK) on success. The
    // caller closes an open connection first. Without `create` a missing
    // file is not made and the connection only reads: a reader that found
    // the file in a listing must not bring it back after its owner removed it.
    int32_t Open(const XpStringT<char>& path, bool create = true);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

    // Runs one statement with its bound values: the number of rows it
    // changed, or -1 on failure (also when closed; see GetLastError).
    int32_t ExecDML(const char* statement, const BcSQLite3Values& values = {});
    // Runs one query with its bound values and keeps its whole result; a
    // failed query gives a table with NumRows -1.
    BcSQLite3Table GetTable(const char* statement, const BcSQLite3Values& values = {});

    // The SQLite result code of the last statement (0 after a success) and
    // its message. SQLITE_MISUSE (21) for a statement on a closed connection.
    int32_t GetLastError() const { return m_lastError; }
    const std::string& GetLastErrorMessage() const { return m_lastMessage; }

    void SetBusyTimeout(int32_t milliseconds) { m_busyTimeoutMs = milliseconds; }
    int32_t GetBusyTimeout() const { return m_busyTimeoutMs; }

private:
    void SetError(int32_t code);

    sqlite3* m_handle = nullptr;
    int32_t m_busyTimeoutMs = kDefaultBusyTimeoutMs;
    int32_t m_lastError = 0;
    std::string m_lastMessage;
};

// The MD5 digest of the text's bytes (no terminator) as 32 lower-case
// hexadecimal digits.
XpStringT<char> BcGetMD5String(const XpStringT<char>& text);
