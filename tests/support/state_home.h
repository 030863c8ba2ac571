#pragma once

#include <string>

namespace quillmar::test {

// The state folder every tool run of this test process uses ($XDG_STATE_HOME): a fresh folder
// under the system's temporary folder, set in the environment before the first test and removed
// at the end, so that no test writes into the state folder of the user who runs the tests.
// The undo journal of the tools started by the tests is journal_folder() in it.
[[nodiscard]] const std::string& state_home();
[[nodiscard]] std::string journal_folder();
// In a child about to run the tool as the user nobody: points $XDG_STATE_HOME at a folder of
// nobody's own beside state_home() (made as the tests load, when they run as root).
void use_state_home_of_nobody();

}  // namespace quillmar::test
