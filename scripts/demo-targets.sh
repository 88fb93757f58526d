# Sourced: what the demo (scripts/run.sh) builds, and so what the tests'
# release clone (scripts/release-clone.sh) builds for it. The agent brings its
# window module, the package's other half.
demo_targets=(quillbox quillbox_sample_backend quillbox_fakearcus quillbox_demo_settings)
