# The layers of src/ (platform, base, tk, core, gui, app): `make layers` refuses an
# include that goes up a layer, and <windows.h> or Xlib outside their platform folder.
# Needs no build and no display.
.PHONY: layers
layers:
	@python3 scripts/check-layers $(CURDIR)

TEST_EXTRA += layers
