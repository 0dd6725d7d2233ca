// Merging two versions of one notebook note by note, from the version both started from when it is known.
#pragma once

#include "notebook/document.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// The text with the lines each side changed since base, when the two sides' changes neither overlap nor touch;
// none when they do. Lines are separated by line feeds; a text ending in one keeps it.
std::optional<std::string> merge_lines(std::string_view base, std::string_view ours, std::string_view theirs);

enum class MergeConflictKind
{
    BothChanged,    // changed on both sides in the same lines (or in another member): both versions kept
    ChangedDeleted, // changed on one side, deleted on the other: the changed note kept
    Differing,      // no common version known, two different notes at one place: both kept
    NotebookMember  // a member of the notebook itself changed on both sides: ours kept
};

struct MergeConflict
{
    MergeConflictKind kind;
    // The titles from the top of the tree down to the note (as it stands in the merged notebook); for
    // NotebookMember the member's name alone.
    std::vector<std::string> titles;
};

struct MergeResult
{
    NotebookDocument merged;
    std::vector<MergeConflict> conflicts;
    int from_theirs = 0; // notes added, changed or deleted as the other side had them
    int text_merges = 0; // notes whose text took lines from both sides
};

// Merges theirs into ours. Notes are matched level by level by title and by their count among same-titled
// siblings, so a renamed or moved note is the old one deleted and a new one added: it comes out renamed or moved
// when the other side left the old one alone, and at both places when the other side changed it. A note changed
// on one side takes that side; notes added on either side are kept; a note deleted on one side and unchanged on
// the other is deleted. Changed on both: the texts are merged line by line when the changes do not touch, else
// ours stays and theirs follows it as a sibling whose title ends in the conflict suffix naming theirs_label.
// Attachment lists are united. Without base every note of either side is kept (differing ones both). Members the
// program does not know are merged as the rest. Any depth of tree; nothing fails.
MergeResult merge_notebooks(const NotebookDocument *base, const NotebookDocument &ours, const NotebookDocument &theirs,
                            const std::string &theirs_label);

// "A / B / C" for a conflict's titles (an untitled note shown as the tree shows it).
std::string conflict_title_path(const MergeConflict &conflict);

} // namespace tessary
