// Tessaly, the chart editor.
#include "assets/StoredForms.h"
#include "editor/Main.h"
#include "platform/backend/NoDisplay.h"
#include "platform/forms/Forms.h"

int main() {
  try {
    Application->Initialize();
    Application->SetTitle("Quilletエディター");
    RegisterEditorFormResource();
    Application->CreateForm(Tessaly::Form1);
    Application->Run();
    return 0;
  } catch (const backend::ENoDisplay& E) {
    // A missing display ends the run here: ReportNoDisplay gets the program's name and whatever
    // title the application holds, and its result becomes the exit code.
    return backend::ReportNoDisplay("Tessaly", Application->Title(), E);
  }
}
