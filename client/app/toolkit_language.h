// The toolkit's own texts in French, like the rest of the window: the file and colour dialogs,
// the buttons of the message boxes, and the dates and sizes those dialogs show. Main thread,
// once the application object exists.
#pragma once

namespace tamovox {

// False when the toolkit's French translations are not installed (qt6-translations-l10n): its
// dialogs then read in English.
bool useFrenchToolkit();

}  // namespace tamovox
