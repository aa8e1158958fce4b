#pragma once

#include <QString>

class QCheckBox;
class QTextBrowser;

// What Qt's own style draws light whatever the palette says: scroll bars, check box labels and documents
// whose HTML names its colours. With the dark set these get rules of their own; with the light set
// nothing is added, so the light look stays exactly Qt's.
namespace DarkStyles {

// Style sheet rules for the scroll bars under a widget; empty with the light set.
QString scrollBars();
// The check box's label in the palette's label colour, followed.
void followCheckBox(QCheckBox* box);
// Shows `html` in `browser`, followed: with the dark set the document's named colours (text, heading,
// notes) become the palette's, on the palette's surface, with dark scroll bars. `lightStyle` is the
// browser's own style sheet with the light set.
void followDocument(QTextBrowser* browser, const QString& html, const QString& lightStyle = QString());

}  // namespace DarkStyles
