// ProjectMorvane: the game's program. Everything lives in the window its stored form builds.
#include "assets/StoredForms.h"
#include "game/Main.h"
#include "platform/backend/NoDisplay.h"

int main() {
  try {
    RegisterGameFormResource();
    Application->Initialize();
    Application->SetTitle("iMorvane");
    try {
      Application->CreateForm(Form1);
    } catch (backend::ENoDisplay&) {
      throw;  // no box of ours can show it
    } catch (Exception& E) {
      // Without its window (no sound device, no font...) the game cannot run: say why.
      Application->ShowException(&E);
      return 1;
    }
    Application->Run();
    Application->DestroyComponents();
    return 0;
  } catch (const backend::ENoDisplay& E) {
    return backend::ReportNoDisplay("ProjectMorvane", Application->Title(), E);
  }
}
