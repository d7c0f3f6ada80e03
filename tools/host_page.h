// The document vezav-host's browser loads. The runtime loads a local file
// only through a file URL, and runs script only from an HTML document's
// script elements (a script file as the document is shown as text), so a
// script given as the page is wrapped into a page of vezav-host's own.
#pragma once

#include <string>

namespace host {

// Whether a page file is an HTML document (its name ends in .html or .htm,
// either case), loaded as it is; any other file is taken for a script.
bool IsHtmlDocument(const std::u16string& path);

// vezav-host's page around a script, in UTF-8: its one script element names
// the script by its file URL, so no text of the script is read as HTML (a
// "</script>" in it included) and the script runs as it would from its own
// element.
std::string ScriptPage(const std::u16string& scriptUrl);

}  // namespace host
