#pragma once
// An ordered list of texts that tells its owner about every change, as the class library's
// string lists do: a dataset keeps its statement lines and its command text in step through
// it, a combo box its displayed items.
#include "platform/Namespace.h"
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>

PLATFORM_BEGIN_NAMESPACE

class TStringList {
public:
    TStringList() = default;
    TStringList(const QStringList& items) : m_items(items) {}
    TStringList(std::initializer_list<QString> items) : m_items(items) {}
    // Copies take the texts only: OnChange belongs to the object that set it.
    TStringList(const TStringList& other) : m_items(other.m_items) {}
    TStringList& operator=(const TStringList& other) { Assign(other.m_items); return *this; }
    TStringList& operator=(const QStringList& items) { Assign(items); return *this; }
    TStringList& operator=(std::initializer_list<QString> items) { Assign(QStringList(items)); return *this; }

    operator const QStringList&() const { return m_items; }
    const QStringList& list() const { return m_items; }

    int Count() const { return static_cast<int>(m_items.size()); }
    int count() const { return Count(); }
    int size() const { return Count(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const QString& operator[](int index) const { return m_items.at(checked(index)); }
    const QString& Strings(int index) const { return m_items.at(checked(index)); }
    const QString& at(int index) const { return Strings(index); }
    int IndexOf(const QString& s) const;  // case-insensitive, as the platform's lists compare
    bool contains(const QString& s) const { return IndexOf(s) >= 0; }
    QStringList::const_iterator begin() const { return m_items.cbegin(); }
    QStringList::const_iterator end() const { return m_items.cend(); }

    void Assign(const QStringList& items) { m_items = items; changed(); }
    int Add(const QString& s) { m_items.append(s); changed(); return Count() - 1; }
    void AddStrings(const QStringList& items) { m_items += items; changed(); }
    void append(const QString& s) { Add(s); }
    TStringList& operator<<(const QString& s) { Add(s); return *this; }
    void setString(int index, const QString& s) { m_items[checked(index)] = s; changed(); }
    void Clear() { m_items.clear(); changed(); }
    void clear() { Clear(); }

    // The lines joined by line breaks, without a trailing one; setText splits on line breaks
    // ("\r\n" or "\n") and an empty text gives an empty list.
    QString Text() const { return m_items.join(QLatin1Char('\n')); }
    void setText(const QString& text);
    // Comma text: items separated by commas and, outside double quotes, by blanks; an item in
    // double quotes may hold both, and a doubled quote inside stands for one.
    QString CommaText() const;
    void setCommaText(const QString& text);
    static QStringList splitCommaText(const QString& text);

    // Changes inside a BeginUpdate/EndUpdate pair tell the owner once, at the end.
    void BeginUpdate() { ++m_updating; }
    void EndUpdate();

    bool operator==(const QStringList& other) const { return m_items == other; }
    bool operator==(const TStringList& other) const { return m_items == other.m_items; }

    std::function<void()> OnChange;

private:
    int checked(int index) const;
    void changed();
    QStringList m_items;
    int m_updating = 0;
    bool m_pending = false;
};

PLATFORM_END_NAMESPACE
