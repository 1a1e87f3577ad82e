# Sourced by the sanitizer stages: ORVANTA_STAGE_STEP says which step of the
# stage runs (build, test, or both when unset); any other value is refused,
# not taken for both.
STAGE_STEP="${ORVANTA_STAGE_STEP:-all}"
case "$STAGE_STEP" in
  build | test | all) ;;
  *)
    echo "$(basename "$0"): ORVANTA_STAGE_STEP=$STAGE_STEP is not build or test" >&2
    exit 2 ;;
esac
