/* A bare Tk window: one interpreter, Tk initialised, the root toplevel titled
 * "Bare Tk" and mapped, then the event loop until the window is closed. */
#include <stdio.h>
#include <tcl.h>
#include <tk.h>

int main(int argc, char** argv) {
    (void)argc;
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        fprintf(stderr, "bare-tk: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    if (Tcl_Eval(interp, "wm title . {Bare Tk}") != TCL_OK) {
        fprintf(stderr, "bare-tk: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    Tk_MainLoop();
    Tcl_DeleteInterp(interp);
    return 0;
}
