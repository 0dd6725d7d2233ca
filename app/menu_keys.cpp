// Mnemonics for the window's menus, worked out from the texts of the language in force.
#include "app/menu_keys.h"

#include <QAction>
#include <QHash>
#include <QSet>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

namespace tessary {

namespace {

bool usable(QChar c)
{
    return c.unicode() < 128 && c.isLetterOrNumber();
}

// Where the mnemonic's "&" is in text, or -1.
qsizetype mnemonic_at(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            return i;
        ++i; // "&&": a shown "&"
    }
    return -1;
}

} // namespace

QString menu_literal(const QString &text)
{
    QString out = text;
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

QString menu_shown(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i; // the next character is shown: the letter after a mnemonic's "&", or the second "&" of "&&"
        out += text[i];
    }
    return out;
}

QChar menu_mnemonic(const QString &text)
{
    const qsizetype at = mnemonic_at(text);
    return at < 0 ? QChar() : text[at + 1].toLower();
}

namespace {

// Letters of an entry that can be its mnemonic, in the order they are preferred, with where each is in the text.
struct Candidates
{
    QAction *action = nullptr;
    std::vector<std::pair<QChar, qsizetype>> letters;
};

Candidates candidates_of(QAction *a)
{
    Candidates c{a, {}};
    const QString text = a->text();
    std::vector<std::pair<QChar, qsizetype>> starts, others;
    bool in_word = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch == u'&') { // "&&": one "&" on screen, never a candidate
            ++i;
            in_word = false;
            continue;
        }
        if (usable(ch))
            (in_word ? others : starts).emplace_back(ch.toLower(), i);
        in_word = ch.isLetterOrNumber();
    }
    c.letters = std::move(starts);
    c.letters.insert(c.letters.end(), others.begin(), others.end());
    return c;
}

// One step of a matching of entries to letters: entry k takes a letter, moving an earlier entry to another of its
// letters where that frees one. owner maps a letter to the entry holding it (-1: fixed by a mnemonic given before).
bool place(std::size_t k, const std::vector<Candidates> &entries, std::vector<std::size_t> &choice,
           QHash<QChar, long> &owner, QSet<QChar> &seen)
{
    for (std::size_t n = 0; n < entries[k].letters.size(); ++n) {
        const QChar letter = entries[k].letters[n].first;
        if (seen.contains(letter))
            continue;
        seen.insert(letter);
        const auto it = owner.constFind(letter);
        if (it == owner.constEnd() ||
            (*it >= 0 && place(static_cast<std::size_t>(*it), entries, choice, owner, seen))) {
            owner[letter] = static_cast<long>(k);
            choice[k] = n;
            return true;
        }
    }
    return false;
}

} // namespace

void give_mnemonics(QWidget *menu)
{
    QHash<QChar, long> owner;
    std::vector<Candidates> entries;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator() || a->text().isEmpty())
            continue;
        if (const QChar c = menu_mnemonic(a->text()); !c.isNull())
            owner[c] = -1; // kept as it is
        else
            entries.push_back(candidates_of(a));
    }
    // Each entry in menu order takes its most preferred free letter.
    std::vector<std::size_t> choice(entries.size(), SIZE_MAX);
    std::vector<std::size_t> left;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        for (std::size_t n = 0; n < entries[k].letters.size() && choice[k] == SIZE_MAX; ++n)
            if (!owner.contains(entries[k].letters[n].first)) {
                owner[entries[k].letters[n].first] = static_cast<long>(k);
                choice[k] = n;
            }
        if (choice[k] == SIZE_MAX)
            left.push_back(k);
    }
    // An entry whose letters were all taken takes one from an entry that can move to a free letter of its own;
    // failing that, a chain of such moves. Every entry gets one while letters last.
    for (std::size_t k : left) {
        for (std::size_t n = 0; n < entries[k].letters.size() && choice[k] == SIZE_MAX; ++n) {
            const QChar letter = entries[k].letters[n].first;
            const long held_by = owner.value(letter, -1);
            if (held_by < 0)
                continue;
            const auto j = static_cast<std::size_t>(held_by);
            for (std::size_t m = 0; m < entries[j].letters.size(); ++m)
                if (!owner.contains(entries[j].letters[m].first)) {
                    owner[entries[j].letters[m].first] = held_by;
                    choice[j] = m;
                    owner[letter] = static_cast<long>(k);
                    choice[k] = n;
                    break;
                }
        }
        if (choice[k] == SIZE_MAX) {
            QSet<QChar> seen;
            place(k, entries, choice, owner, seen);
        }
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (choice[k] == SIZE_MAX)
            continue; // every letter taken: reached with the arrows and Enter
        QString marked = entries[k].action->text();
        marked.insert(entries[k].letters[choice[k]].second, u'&');
        entries[k].action->setText(marked);
    }
}

} // namespace tessary
