#!/usr/bin/env bash
# Reconstructs a small synthetic HAADF tilt series and its bright-field
# co-series end to end:
#   1. installs the Debian packages that are missing and builds the programs
#      it runs (MakePhantom, EstimateSigmaX, ZeverOzazi, BrightFieldRecon,
#      CompareVolumes) into build/;
#   2. makes a phantom tilt series (128 x 32 pixels of 1 nm, 61 tilts from -60
#      to +60 degrees, a 32 nm slab with ellipsoids and boxes, per-tilt gains
#      and offsets, Poisson noise) and its ground-truth volume, with MakePhantom;
#   3. reconstructs it with ZeverOzazi over two resolution levels (2x, 1x),
#      with a third of the EstimateSigmaX estimate as sigma-x (the README's
#      "What a user should try first");
#   4. makes a bright-field counts series of the same phantom (a dose of
#      about 2000 counts per pixel varying from tilt to tilt, Poisson noise,
#      a few dark Bragg-like patches) and reconstructs it with
#      BrightFieldRecon, with half the EstimateSigmaX --mode brightfield
#      estimate as sigma-x, 200 outer, 40 inner iterations, the tilts'
#      offsets estimated from the data and a thickness a quarter above the
#      slab's, and again with a third of the estimate when the final noise
#      variance comes out below 0.8 (the README's "What a user should try
#      first", "Bright field");
#   5. says where the .rec, .vtk and .am files are, how far each result lies
#      from the ground truth (normalised RMS error, CompareVolumes), how many
#      measurements the bright-field run rejected as Bragg-scattered and how
#      many of the planted patch cells were among them.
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

# The programs the demo runs: only these (and the library) are built, not the
# tests, the benchmarks or the desktop program (scripts/test.sh builds those).
demo_programs=(MakePhantom EstimateSigmaX ZeverOzazi BrightFieldRecon CompareVolumes)

qarv_install_packages
echo "Building ${demo_programs[*]} into $build/ (log: $out/build.log) ..."
if ! qarv_build_targets "$build" "${demo_programs[@]}" >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  echo "The build failed; the whole log is in $out/build.log" >&2
  exit 1
fi

thickness=32      # nm: the slab of the phantom
gain=20           # counts per unit of projected density (the target gain)
attenuation=0.05  # bright field: -ln(transmitted fraction) per unit of projected density
dose=2000         # bright field: mean counts of a pixel without specimen

echo "Making the phantom tilt series ..."
"$bin"/MakePhantom -o "$out/series.mrc" --truth "$out/truth.mrc" \
  --columns 128 --slices 32 --pixel 1 --thickness "$thickness" \
  --tilt-min -60 --tilt-max 60 --tilt-step 2 \
  --gain "$gain" --gain-spread 0.1 --offset 2 --offset-spread 0.5 \
  --noise poisson --seed 7 \
  --num-resolutions 2 --final-resolution 1 >"$out/phantom.log" 2>&1
# The bright-field counts series of the same specimen and tilts:
# dose_v exp(-attenuation x projection) with Poisson noise, tilt doses within
# 10 % of $dose, and four 3 x 3 patches of cells at a fifth of that, whose
# positions go to bf-patches.txt. Its ground truth is three times the slab
# deep, deeper than the bright-field volume (twice the thickness given), so
# that CompareVolumes, which counts the voxels the two boxes share, counts
# every voxel of the reconstruction.
"$bin"/MakePhantom --mode brightfield -o "$out/bf-series.mrc" \
  --truth "$out/bf-truth.mrc" --z-stretch 3 --num-resolutions 3 \
  --bf-attenuation "$attenuation" --dose "$dose" --dose-spread 0.1 \
  --bragg-patches 4 --bragg-patch-size 3 --bragg-factor 0.2 \
  --patches-out "$out/bf-patches.txt" --noise poisson \
  --columns 128 --slices 32 --pixel 1 --thickness "$thickness" \
  --tilt-min -60 --tilt-max 60 --tilt-step 2 --seed 7 >>"$out/phantom.log" 2>&1

# Runs a program of the build with its output in a log; ends the demo when
# the program fails. Sets $seconds to the time it took.
run_logged() {
  local program="$1" log="$2"
  shift 2
  local start end status=0
  start=$(date +%s.%N)
  "$bin/$program" "$@" >"$log" 2>&1 || status=$?
  end=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$log" >&2
    echo "$program failed (exit status $status); see $log" >&2
    exit 1
  fi
}

# Prints the sigma-x estimate of EstimateSigmaX for the given series and
# options (its output goes to the log named first); ends the demo when it
# prints none.
estimate_sigma_x() {
  local log="$1"
  shift
  run_logged EstimateSigmaX "$log" "$@"
  local estimate
  estimate=$(awk '$2 == "sigma_x" { print $3 }' "$log")
  if [ -z "$estimate" ]; then
    echo "EstimateSigmaX printed no estimate; see $log" >&2
    exit 1
  fi
  echo "$estimate"
}

# The prior scale as the README advises: a third of the EstimateSigmaX
# estimate (within 0.012 of the best sigma-x tried on every specimen
# measured with two levels, within 0.03 with three; the estimate itself was
# 0.04 to 0.1 farther).
sigma_estimate=$(estimate_sigma_x "$out/estimate-sigma-x.log" "$out/series.mrc" \
  --thickness "$thickness" --target_gain "$gain")
sigma_x=$(awk -v s="$sigma_estimate" 'BEGIN { printf "%.6g", s / 3 }')
echo "sigma-x estimate $sigma_estimate; the run uses a third of it, $sigma_x"

echo "Reconstructing with ZeverOzazi (log: $out/zeverozazi.log) ..."
run_logged ZeverOzazi "$out/zeverozazi.log" -s "$out/series.mrc" \
  --outputfile "$out/reconstruction.rec" \
  --thickness "$thickness" --target_gain "$gain" --sigma_x "$sigma_x" \
  --num_resolutions 2 --outer_iterations 20 --inner_iterations 10
haadf_seconds=$seconds

# With the attenuation as target gain the volume is the density itself. The
# region (here the whole series: 128 columns, 32 slices, 61 images) and the
# dose are required. As the README's "Bright field" advises: sigma-x half
# the bright-field estimate (from the log of the counts, over the same target
# gain, for the slab's thickness), 3 levels, 200 outer and 40 inner
# iterations; the tilts' offsets (their doses) estimated from the data, not
# started from the dose (--use_default_dosage left out), and a thickness a
# quarter above the slab's given to the run: identical runs then land close
# to each other. When the final noise variance of the log data comes out
# below 0.8 the volume fits part of the noise, and the run is made again
# with a third of the estimate.
bf_thickness=$(awk -v t="$thickness" 'BEGIN { printf "%g", 1.25 * t }')
bf_estimate=$(estimate_sigma_x "$out/bf-estimate-sigma-x.log" "$out/bf-series.mrc" \
  --mode brightfield --thickness "$thickness" --target_gain "$attenuation")

# The noise variance of the log data a bright-field run ended with: about 1
# when the fit leaves just the Poisson noise.
final_variance() {
  /usr/bin/python3 -c '
import sys, numpy
print("%.2f" % numpy.fromfile(sys.argv[1])[0])' "$1/1x/FinalVariances.bin"
}

# Reconstructs the bright-field series into demo-output/$1 with sigma-x the
# estimate over $2, its log in demo-output/$3; sets $bf_sigma_x, $bf_seconds
# and $bf_variance.
reconstruct_bright_field() {
  bf_sigma_x=$(awk -v s="$bf_estimate" -v d="$2" 'BEGIN { printf "%.6g", s / d }')
  echo "Reconstructing the bright-field series with BrightFieldRecon, sigma-x $bf_sigma_x (log: $out/$3) ..."
  run_logged BrightFieldRecon "$out/$3" -s "$out/bf-series.mrc" \
    --outputfile "$out/$1/reconstruction.rec" \
    --subvolume 0,0,0,127,31,60 --thickness "$bf_thickness" --default_dosage "$dose" \
    --target_gain "$attenuation" --sigma_x "$bf_sigma_x" \
    --num_resolutions 3 --outer_iterations 200 --inner_iterations 40
  bf_seconds=$seconds
  bf_variance=$(final_variance "$out/$1")
}

echo "Bright-field sigma-x estimate $bf_estimate; the run uses half of it"
bf_run=bf
bf_fraction="half"
reconstruct_bright_field bf 2 brightfieldrecon.log
bf_second=""
if awk -v v="$bf_variance" 'BEGIN { exit !(v < 0.8) }'; then
  echo "Final noise variance $bf_variance is below 0.8: the run is made again with a third of the estimate"
  bf_second="
  (Half the estimate, in demo-output/bf/, ended at a final noise variance of $bf_variance, below 0.8: the run was made again with a third.)"
  bf_run=bf-third
  bf_fraction="a third of"
  reconstruct_bright_field bf-third 3 brightfieldrecon-third.log
fi

# The plain and the scale-fitted normalised RMS error of a volume against
# a ground truth (the HAADF one unless a second argument names another).
distance() {
  "$bin"/CompareVolumes "$1" "${2:-$out/truth.mrc}" | awk '{
    for (i = 1; i < NF; i++) { if ($i == "nrmse") n = $(i + 1); if ($i == "scaled_nrmse") s = $(i + 1) }
  } END { print n, s }'
}
read -r nrmse scaled < <(distance "$out/reconstruction.rec")
read -r bf_nrmse bf_scaled < <(distance "$out/$bf_run/reconstruction.rec" "$out/bf-truth.mrc")
rejected=$(/usr/bin/python3 -c '
import sys, mrcfile
s = mrcfile.open(sys.argv[1], permissive=True).data
print("%d of %d" % ((s == 0).sum(), s.size))' "$out/$bf_run/1x/BraggSelector.mrc")
# The selector holds one section per tilt, the last tilt first; each line of
# the patch file is: view first_column first_slice columns slices.
patch_rejected=$(/usr/bin/python3 -c '
import sys, mrcfile
s = mrcfile.open(sys.argv[1], permissive=True).data
cells = rejected = 0
for line in open(sys.argv[2]):
    if line.startswith("#") or not line.split():
        continue
    v, r0, t0, w, h = map(int, line.split())
    block = s[s.shape[0] - 1 - v, t0:t0 + h, r0:r0 + w]
    cells += block.size
    rejected += (block == 0).sum()
print("%d of the %d" % (rejected, cells))' "$out/$bf_run/1x/BraggSelector.mrc" "$out/bf-patches.txt")

dir=$(cd "$out" && pwd)
cat <<EOF

HAADF reconstruction done in $haadf_seconds s (2 resolution levels, 20 outer iterations, sigma-x $sigma_x: a third of the estimate $sigma_estimate).
  volume (MRC):       $dir/reconstruction.rec
  volume (VTK):       $dir/reconstruction.vtk
  volume (AmiraMesh): $dir/reconstruction.am
  temporary folders:  $dir/2x, $dir/1x (final gains, offsets and variances in 1x)
  input series:       $dir/series.mrc, ground truth: $dir/truth.mrc
Distance from the ground truth: normalised RMS error $nrmse ($scaled after fitting the overall gain).

Bright-field reconstruction done in $bf_seconds s (3 resolution levels, 200 outer and 40 inner iterations, sigma-x $bf_sigma_x: $bf_fraction the bright-field estimate $bf_estimate; thickness $bf_thickness nm given for the $thickness nm slab, offsets estimated from the data).$bf_second
  volume (MRC):       $dir/$bf_run/reconstruction.rec (and .vtk, .am next to it)
  Bragg selector:     $dir/$bf_run/1x/BraggSelector.mrc ($rejected measurements rejected)
  Bragg patches:      $patch_rejected planted patch cells rejected ($dir/bf-patches.txt)
  input series:       $dir/bf-series.mrc, ground truth: $dir/bf-truth.mrc
Final noise variance of the log data: $bf_variance (about 1 when the fit leaves just the Poisson noise; below 0.8 after half the estimate: run again with a third).
Distance from the ground truth: normalised RMS error $bf_nrmse ($bf_scaled after fitting the overall gain).
EOF
