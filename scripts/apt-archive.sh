# shellcheck shell=bash
# Sourced by scripts that need a package archive's address: none is written
# in the repository, each is read from the machine's own apt sources.
#
# apt_archive_of SUITE prints the address of the first enabled binary ("deb")
# source that serves SUITE as its sources name it, and fails when none does.
# apt itself reads its sources (sources.list, sources.list.d/*.list and
# deb822 *.sources, honouring Enabled: no and the files APT_CONFIG names), so
# every form it accepts is read as apt reads it, before any update.
apt_archive_of() {
  # The $(...) are apt's field names, not the shell's.
  # shellcheck disable=SC2016
  apt-get indextargets --no-release-info --format '$(TARGET_OF) $(RELEASE) $(REPO_URI)' |
    awk -v suite="$1" '!found && $1 == "deb" && $2 == suite { print $3; found = 1 }
      END { exit !found }'
}
