#pragma once
// Reading a statement's text the way the databases do: what is quoted or commented out is
// passed over whole, so that a ':name' or a '?' there is neither a marker nor a placeholder.
// The client's marker parser and the admin tools' placeholders both walk the text with it.
#include "platform/Namespace.h"
#include <QStringView>

PLATFORM_BEGIN_NAMESPACE

// The index just past the quoted text or comment that starts at `i`, or `i` when none starts
// there: '...' and "..." (a doubled quote closes one and opens the next, which reads the
// same), "--" to the end of the line, "/*" to "*/". One left open runs to the end of the text.
inline qsizetype skipSqlQuotedOrComment(QStringView sql, qsizetype i)
{
    const qsizetype n = sql.size();
    if (i >= n) return i;
    const QChar c = sql[i];
    qsizetype end = -1;
    if (c == u'\'' || c == u'"') {
        end = sql.indexOf(c, i + 1);
        return end < 0 ? n : end + 1;
    }
    if (i + 1 >= n) return i;
    if (c == u'-' && sql[i + 1] == u'-') {
        end = sql.indexOf(u'\n', i + 2);
        return end < 0 ? n : end + 1;
    }
    if (c == u'/' && sql[i + 1] == u'*') {
        end = sql.indexOf(u"*/", i + 2);
        return end < 0 ? n : end + 2;
    }
    return i;
}

PLATFORM_END_NAMESPACE
