# The Debian package, checked as installed into a scratch root (dpkg -x).
#   make package        $(BUILD)/corvalen_<version>_amd64.deb
#   make test-package   package, then scripts/package/check-deb
.PHONY: test-package
test-package: DEPS_SETS += package test
test-package: package
	@v=$$(sed -n 's/^#define CORVALEN_VERSION "\(.*\)"$$/\1/p' $(BUILD)/generated/corvalen_version.h); \
	 bash scripts/package/check-deb $(BUILD)/corvalen_$${v}_amd64.deb $$v

TEST_EXTRA += test-package
