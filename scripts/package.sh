#!/usr/bin/env bash
# Builds the release packages of Auravindle VERSION:
#   scripts/package.sh VERSION --key SECRET_KEY --url ADDRESS [--notes FILE] [--out FOLDER]
#                      [--endpoint URL --pubkey BASE64] [--from-build FOLDER] [--no-deb]
#
#   auravindle-VERSION-linux-ARCH.zip   the self-update's package: the per-user installer
#   ...zip.minisig                      its signature, made with the releaser's minisign key
#   latest.json                         the feed's release manifest naming ADDRESS/the ZIP
#   auravindle-VERSION-installer.run    the installer itself (sh it.run), also for a first install
#   auravindle_DEBVERSION_DEBARCH.deb   the Debian package (apt install ./auravindle_*.deb)
#
# By default the program is built afresh from the committed tree (git archive HEAD, a build of
# its own) with the update feed of --endpoint and --pubkey (the CMake options
# VINDLE_UPDATE_ENDPOINT and VINDLE_UPDATE_PUBKEY). --from-build packages a tree built already
# instead, such as the test build: the same packaging, only the build is skipped. Either way the
# installed program is stamped with VERSION (and the feed, where given), so a package's program
# reports the version it is released as. The secret key stays where the releaser keeps it.
set -euo pipefail
cd "$(dirname "$0")/.."
source_root=$PWD

usage() { sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fail() { echo "package: $*" >&2; exit 1; }

[ $# -ge 1 ] || usage
version=$1
shift
key="" url="" notes="" out="" endpoint="" pubkey="" from_build="" deb=1
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=$2; shift ;;
    --url) url=${2%/}; shift ;;
    --notes) notes=$2; shift ;;
    --out) out=$2; shift ;;
    --endpoint) endpoint=$2; shift ;;
    --pubkey) pubkey=$2; shift ;;
    --from-build) from_build=$2; shift ;;
    --no-deb) deb=0 ;;
    *) usage ;;
  esac
  shift
done
[ -n "$key" ] || fail "--key names the minisign secret key that signs the update package"
[ -r "$key" ] || fail "cannot read the key $key"
[ -n "$url" ] || fail "--url names the address the ZIP will be published under"
[ -z "$notes" ] || [ -r "$notes" ] || fail "cannot read the notes $notes"
# The same checks as the build's own on its settings.
cmake -DVERSION="$version" -DENDPOINT="$endpoint" -DPUBKEY="$pubkey" -P packaging/release_settings.cmake ||
  fail "the release settings were refused"

started=$SECONDS
if [ -z "$from_build" ]; then scripts/deps.sh build package; else scripts/deps.sh package; fi
out=$(realpath -m "${out:-dist/$version}")
mkdir -p "$out"
work=$(mktemp -d -t auravindle-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

# --- the program --------------------------------------------------------------------------------
if [ -z "$from_build" ]; then
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "package: the work tree has uncommitted changes; packaging the commit $(git rev-parse --short HEAD) without them" >&2
  fi
  mkdir "$work/source"
  git archive HEAD | tar -x -C "$work/source"
  build="$work/source/build"
  # The optimisation the tests run the program with; the installed copy is stripped. Warnings
  # stay warnings: a newer compiler's must not stop a release.
  cmake -S "$work/source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DVINDLE_TESTS=OFF -DVINDLE_BENCH=OFF \
    -DVINDLE_UPDATE_ENDPOINT="$endpoint" -DVINDLE_UPDATE_PUBKEY="$pubkey" >/dev/null
  cmake --build "$build" -j"${VINDLE_JOBS:-$(nproc)}" --target auravindle auravindle-icons
else
  build=$(realpath "$from_build")
fi
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null
program="$stage/usr/bin/auravindle"
app_id=$(sed -n 's/^Icon=//p' "$stage"/usr/share/applications/*.desktop)
[ -f "$stage/usr/share/applications/$app_id.desktop" ] || fail "the install rules made no desktop entry"

# --- the release stamp: the version, and the feed where one is given -----------------------------
stamp_section=.auravindle_release
stamp_size=2048
objcopy -O binary --only-section="$stamp_section" "$program" "$work/stamp.old"
[ "$(stat -c %s "$work/stamp.old")" = "$stamp_size" ] || fail "the program has no release stamp"
stamp_value() { tr -d '\0' <"$work/stamp.old" | sed -n "s/^$1=//p"; }
[ -n "$endpoint" ] || endpoint=$(stamp_value endpoint)
[ -n "$pubkey" ] || pubkey=$(stamp_value pubkey)
[ -n "$endpoint" ] || echo "package: this package has no update feed: its program will not look for updates" >&2
printf 'auravindle release stamp 1\nversion=%s\nendpoint=%s\npubkey=%s\n' "$version" "$endpoint" "$pubkey" >"$work/stamp"
[ "$(stat -c %s "$work/stamp")" -lt "$stamp_size" ] || fail "the release settings do not fit the stamp"
truncate -s "$stamp_size" "$work/stamp"
objcopy --update-section "$stamp_section=$work/stamp" "$program"
objcopy -O binary --only-section="$stamp_section" "$program" "$work/stamp.new"
cmp -s "$work/stamp" "$work/stamp.new" || fail "the release stamp did not take"

# --- the per-user installer: a shell script followed by the installed files ----------------------
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
installer_name="auravindle-$version-installer.run"
tar -C "$stage/usr" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - bin share |
  gzip -9n >"$work/payload.tar.gz"
header_lines=$(wc -l <packaging/installer.sh)
sed -e "s|@VERSION@|$version|g" -e "s|@APP_ID@|$app_id|g" \
  -e "s|@PAYLOAD_SHA256@|$(sha256sum "$work/payload.tar.gz" | cut -d' ' -f1)|" \
  -e "s|@PAYLOAD_LINE@|$((header_lines + 1))|" packaging/installer.sh >"$work/$installer_name"
cat "$work/payload.tar.gz" >>"$work/$installer_name"
chmod 755 "$work/$installer_name"
cp "$work/$installer_name" "$out/"

# --- the self-update's package, its signature and the feed's entry ----------------------------
arch=$(uname -m)
zip_name="auravindle-$version-linux-$arch.zip"
rm -f "$out/$zip_name"
(cd "$work" && zip -X -q "$out/$zip_name" "$installer_name")
# The trusted comment names the version, which the updater compares with the feed's.
minisign -S -s "$key" -m "$out/$zip_name" -x "$out/$zip_name.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$zip_name" "$version")" >/dev/null
python3 - "$out/latest.json" "$version" "$notes" "$url/$zip_name" "$out/$zip_name.minisig" "linux-$arch" <<'EOF'
import base64, datetime, json, sys
path, version, notes, address, signature, platform = sys.argv[1:]
release = {
    "version": version,
    "notes": open(notes, encoding="utf-8").read() if notes else None,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": address, "signature": base64.b64encode(open(signature, "rb").read()).decode()}},
}
with open(path, "w", encoding="utf-8") as f:
    json.dump(release, f, indent=2)
    f.write("\n")
EOF

# --- the Debian package -------------------------------------------------------------------------
if [ "$deb" = 1 ]; then
  deb_arch=$(dpkg --print-architecture)
  # A SemVer pre-release sorts before its release; in a Debian version "~" does that.
  deb_version=$(printf '%s' "$version" | sed 's/-/~/')
  root="$work/deb"
  mkdir -p "$root/DEBIAN"
  cp -a "$stage/usr" "$root/"
  # The libraries the program links, as dpkg-shlibdeps reads them from the installed system.
  mkdir -p "$work/shlibs/debian"
  printf 'Source: auravindle\n\nPackage: auravindle\nArchitecture: any\n' >"$work/shlibs/debian/control"
  depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e "$root/usr/bin/auravindle" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [ -n "$depends" ] || fail "dpkg-shlibdeps found no libraries"
  cat >"$root/DEBIAN/control" <<EOF
Package: auravindle
Version: $deb_version
Architecture: $deb_arch
Maintainer: ${DEBFULLNAME:-Auravindle developers} <${DEBEMAIL:-auravindle@localhost}>
Installed-Size: $(du -sk "$root/usr" | cut -f1)
Depends: $depends
Recommends: pipewire-pulse | pulseaudio
Suggests: firewalld | ufw
Section: sound
Priority: optional
Description: virtual audio mixer for sound devices, programs and network audio
 Auravindle mixes up to eight inputs (sound devices, programs through virtual
 cables, VBAN network streams) onto eight outputs, with gate, compressor, tone
 and effects on every input and equalizer and limiter on every output. It is
 driven from its window, a tray icon, global shortcuts or a phone.
EOF
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  deb_name="auravindle_${deb_version}_${deb_arch}.deb"
  SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$root" "$out/$deb_name" >/dev/null
fi

echo "Auravindle $version packaged in $((SECONDS - started)) s into $out:"
(cd "$out" && ls -l --block-size=K | sed -n '2,$p')
