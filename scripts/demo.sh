#!/usr/bin/env bash
# Reconstructs a small synthetic HAADF tilt series end to end:
#   1. installs the Debian packages that are missing and builds into build/;
#   2. makes a phantom tilt series (128 x 32 pixels of 1 nm, 61 tilts from -60
#      to +60 degrees, a 32 nm slab with ellipsoids and boxes, per-tilt gains
#      and offsets, Poisson noise) and its ground-truth volume, with MakePhantom;
#   3. reconstructs it with ZeverOzazi over three resolution levels (4x, 2x, 1x);
#   4. says where the .rec, .vtk and .am files are and how far the result lies
#      from the ground truth (normalised RMS error, CompareVolumes).
# Everything it writes goes to demo-output/. QARV_BUILD_DIR names another
# build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

out=demo-output
build="${QARV_BUILD_DIR:-build}"
bin="$build/bin"
rm -rf "$out"
mkdir -p "$out"

qarv_install_packages
echo "Building into $build/ (log: $out/build.log) ..."
if ! qarv_build "$build" >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  echo "The build failed; the whole log is in $out/build.log" >&2
  exit 1
fi

thickness=32      # nm: the slab of the phantom
gain=20           # counts per unit of projected density (the target gain)
sigma_x=0.1       # prior scale: about the spread of the pixel values / (gain * thickness)

echo "Making the phantom tilt series ..."
"$bin"/MakePhantom -o "$out/series.mrc" --truth "$out/truth.mrc" \
  --columns 128 --slices 32 --pixel 1 --thickness "$thickness" \
  --tilt-min -60 --tilt-max 60 --tilt-step 2 \
  --gain "$gain" --gain-spread 0.1 --offset 2 --offset-spread 0.5 \
  --noise poisson --seed 7 \
  --num-resolutions 3 --final-resolution 1 >"$out/phantom.log" 2>&1

echo "Reconstructing with ZeverOzazi (log: $out/zeverozazi.log) ..."
start=$(date +%s.%N)
status=0
"$bin"/ZeverOzazi -s "$out/series.mrc" --outputfile "$out/reconstruction.rec" \
  --thickness "$thickness" --target_gain "$gain" --sigma_x "$sigma_x" \
  --num_resolutions 3 --outer_iterations 20 --inner_iterations 10 \
  >"$out/zeverozazi.log" 2>&1 || status=$?
end=$(date +%s.%N)
seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
if [ "$status" -ne 0 ]; then
  tail -n 20 "$out/zeverozazi.log"
  echo "ZeverOzazi failed (exit status $status); see $out/zeverozazi.log" >&2
  exit 1
fi

comparison=$("$bin"/CompareVolumes "$out/reconstruction.rec" "$out/truth.mrc")
nrmse=$(echo "$comparison" | awk '{ for (i = 1; i < NF; i++) if ($i == "nrmse") print $(i + 1) }')
scaled=$(echo "$comparison" | awk '{ for (i = 1; i < NF; i++) if ($i == "scaled_nrmse") print $(i + 1) }')

dir=$(cd "$out" && pwd)
cat <<EOF

Reconstruction done in $seconds s (3 resolution levels, 20 outer iterations).
  volume (MRC):       $dir/reconstruction.rec
  volume (VTK):       $dir/reconstruction.vtk
  volume (AmiraMesh): $dir/reconstruction.am
  temporary folders:  $dir/4x, $dir/2x, $dir/1x (final gains, offsets and variances in 1x)
  input series:       $dir/series.mrc, ground truth: $dir/truth.mrc
Distance from the ground truth: normalised RMS error $nrmse ($scaled after fitting the overall gain).
EOF
