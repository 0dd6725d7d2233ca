// Pictures and document buttons in the note's text as assistive tools see them: each one a child of the editor's
// text area, a picture as an image and a document as a button, named by its file name.
#pragma once

class QTextEdit;

namespace tessary {

// Gives the editor's text area one accessible child per embedded object. Call once, right after the editor is made
// (before anything asks for its accessible face).
void name_editor_objects(QTextEdit *editor);

} // namespace tessary
