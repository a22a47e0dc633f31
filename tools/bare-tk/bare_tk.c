/* A bare Tk window: one interpreter, Tk initialised, the root toplevel titled
 * "Bare Tk" and mapped, then the event loop until the window is closed.
 * With the argument "label" the window shows one line of text in the font the
 * program's windows use (the first of its families the system has), so that the
 * cost of text alone can be told from the program's own. */
#include <stdio.h>
#include <string.h>
#include <tcl.h>
#include <tk.h>

static const char* const LABEL_SCRIPT =
    "set family [font actual TkDefaultFont -family]\n"
    "foreach want {{Segoe UI} {Open Sans} {Noto Sans} {DejaVu Sans}} {\n"
    "    if {[font actual [list $want 10] -family] eq $want} { set family $want; break }\n"
    "}\n"
    "pack [label .text -text {Session length, speed and image size} -font [list $family 10]]\n";

int main(int argc, char** argv) {
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        fprintf(stderr, "bare-tk: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    if (Tcl_Eval(interp, "wm title . {Bare Tk}") != TCL_OK ||
        (argc > 1 && strcmp(argv[1], "label") == 0 && Tcl_Eval(interp, LABEL_SCRIPT) != TCL_OK)) {
        fprintf(stderr, "bare-tk: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    Tk_MainLoop();
    Tcl_DeleteInterp(interp);
    return 0;
}
