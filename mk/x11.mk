# The stand-in chat window for trying Corvalen by hand: `make demo` opens it on
# the current display (maximised, as the real chat client is expected to be),
# and Corvalen beside it when the program has been built.
DEMO_TRANSCRIPT ?= $(BUILD)/demo-transcript.jsonl
DEMO_CONTROL    ?= $(BUILD)/demo-control.txt

.PHONY: demo
demo: build
	@if [ -z "$$DISPLAY" ]; then echo "demo: no DISPLAY; run it inside an X session (or: Xvfb :5 & DISPLAY=:5 make demo)"; exit 1; fi
	@echo "demo: transcript in $(DEMO_TRANSCRIPT); write red, orange, both, image or clear into $(DEMO_CONTROL) (or press F2/F3/F4 in the window) to show a stripe"
	@$(BUILD)/demo-chat --transcript $(DEMO_TRANSCRIPT) --control $(DEMO_CONTROL) & chat=$$!; \
	 if [ -x $(BUILD)/corvalen ]; then sleep 1; $(BUILD)/corvalen; fi; \
	 wait $$chat
