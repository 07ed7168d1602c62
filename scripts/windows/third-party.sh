#!/usr/bin/env bash
# The catalogue's libraries for mingw-w64, static, from Debian's own source packages:
# libcurl (HTTP and HTTPS only, Schannel, so Windows' certificate store decides) and
# libzip over Debian's mingw zlib.  Sourced by windows-check.sh; everything lives in
# one folder and a finished build is kept, so a second run builds nothing.
#   third_party_sources DIR        fetch and unpack the sources once into DIR/src
#   third_party_build DIR TRIPLE   build and install into DIR/TRIPLE, once

# The archive the machine's own sources name, as a deb-src line: the packages built
# here are then the versions (and the security fixes) this Debian ships.
debian_source_line() {
  local uri="" suite=""
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) { print $i; exit } }' "$f")
    suite=$(awk '/^Suites:/ { print $2; exit }' "$f")
    [ -n "$uri" ] && [ -n "$suite" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    read -r uri suite < <(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ { print $2, $3; exit }' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] && [ -n "$suite" ] || return 1
  echo "deb-src $uri $suite main"
}

third_party_sources() {  # dir
  local dir=$1/src
  [ -f "$dir/unpacked.stamp" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir/lists/partial" "$dir/dl"
  local line
  line=$(debian_source_line) || fail "no Debian archive found in /etc/apt's sources"
  echo "$line" > "$dir/sources.list"
  # A private list and state folder: the machine's apt configuration is not touched.
  local apt=(apt-get -q -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts=-
             -o Dir::State::Lists="$dir/lists" -o APT::Sandbox::User=root)
  "${apt[@]}" update > "$dir/apt.log" 2>&1 || { cat "$dir/apt.log" >&2; fail "apt-get update on $line failed"; }
  (cd "$dir/dl" && "${apt[@]}" source --download-only curl libzip) >> "$dir/apt.log" 2>&1 ||
    { cat "$dir/apt.log" >&2; fail "fetching the curl and libzip sources failed"; }
  # dpkg-source applies Debian's patches (its security fixes among them).
  local dsc
  for dsc in "$dir"/dl/curl_*.dsc "$dir"/dl/libzip_*.dsc; do
    local name
    name=$(basename "$dsc" .dsc)
    name=${name%%_*}
    dpkg-source --no-check -x "$dsc" "$dir/$name" >> "$dir/apt.log" 2>&1 ||
      { cat "$dir/apt.log" >&2; fail "unpacking $dsc failed"; }
  done
  touch "$dir/unpacked.stamp"
}

third_party_cmake() {  # name source build prefix triple [options...]
  local name=$1 src=$2 bld=$3 prefix=$4 triple=$5
  shift 5
  local toolchain=mingw-x86_64.cmake
  [ "$triple" = i686-w64-mingw32 ] && toolchain=mingw-i686.cmake
  cmake -S "$src" -B "$bld" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" > "$bld.log" 2>&1 &&
    cmake --build "$bld" -j "$jobs" >> "$bld.log" 2>&1 &&
    cmake --install "$bld" >> "$bld.log" 2>&1 ||
    { tail -40 "$bld.log" >&2; fail "building $name for $triple failed (log: $bld.log)"; }
}

third_party_build() {  # dir triple
  local dir=$1 triple=$2
  local prefix=$dir/$triple
  [ -f "$prefix/built.stamp" ] && return 0
  third_party_sources "$dir"
  rm -rf "$prefix" "$dir/build-$triple"
  mkdir -p "$prefix" "$dir/build-$triple"
  local zlib=/usr/$triple/lib/libz.a
  [ -f "$zlib" ] || fail "$zlib is missing (libz-mingw-w64-dev)"
  echo "windows-check: building libcurl and libzip for $triple (once; kept in $prefix)"
  third_party_cmake curl "$dir/src/curl" "$dir/build-$triple/curl" "$prefix" "$triple" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_ZLIB=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON
  third_party_cmake libzip "$dir/src/libzip" "$dir/build-$triple/libzip" "$prefix" "$triple" \
    -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR="/usr/$triple/include" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  # nlohmann/json is headers only: the project's config beside a copy of them, so
  # the cross build finds it without seeing the host's /usr/include.
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$prefix/built.stamp"
}
