# Sourced by the fixture scripts that run the reference runtime.
# setup_nnref SRC DEST: copies the reference runtime folder SRC (nnref.js and package-lock.json; it may be
# read-only) to DEST and installs its node modules there with `npm ci`.
setup_nnref() {
  cp -r "$1" "$2"
  chmod -R u+w "$2"
  rm -rf "$2/node_modules"
  (cd "$2" && npm ci --silent --no-audit --no-fund >/dev/null)
}
