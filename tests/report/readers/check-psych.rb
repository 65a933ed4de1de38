# Reads back a folder of generated reports with Ruby's Psych and compares
# every value with report-N.json.
#
# Usage: ruby check-psych.rb FOLDER COUNT
#
# Psych.safe_load as a support tool would call it: times and dates permitted,
# aliases refused, nothing else. Every text must come back as the same UTF-8
# String, every number and flag as itself; `timestamp` as a Time to the
# nanosecond; a text that is not UTF-8 as the binary String of its !!binary
# value.

require 'date'
require 'json'
require 'psych'

def compare(actual, expected, path, errors)
  fail_with = ->(what) { errors << "#{path}: expected #{what}, got #{actual.inspect}" }
  case expected
  when String
    unless actual.is_a?(String) && actual.encoding == Encoding::UTF_8 && actual == expected
      fail_with.call("text #{expected.inspect}")
    end
  when true, false
    fail_with.call(expected.to_s) unless actual.equal?(expected)
  when Array
    unless actual.is_a?(Array) && actual.size == expected.size
      fail_with.call("a list of #{expected.size}")
      return
    end
    expected.each_with_index { |e, i| compare(actual[i], e, "#{path}[#{i}]", errors) }
  when Hash
    if expected.key?('$int')
      want = Integer(expected['$int'], 10)
      fail_with.call("integer #{want}") unless actual.is_a?(Integer) && actual == want
    elsif expected.key?('$bytes_hex')
      want = [expected['$bytes_hex']].pack('H*')
      unless actual.is_a?(String) && actual.encoding == Encoding::BINARY && actual == want
        fail_with.call("bytes #{expected['$bytes_hex']}")
      end
    elsif expected.key?('$time_ns')
      want = Integer(expected['$time_ns'], 10)
      unless actual.is_a?(Time) && (actual.to_r * 1_000_000_000) == want
        fail_with.call("time #{Time.at(Rational(want, 1_000_000_000)).utc.iso8601(9)}")
      end
    else
      unless actual.instance_of?(Hash)
        fail_with.call('a mapping')
        return
      end
      if actual.keys != expected.keys
        errors << "#{path}: keys #{actual.keys.inspect} != #{expected.keys.inspect}"
        return
      end
      expected.each { |key, value| compare(actual[key], value, "#{path}.#{key}", errors) }
    end
  else
    raise "unexpected value in the expected tree: #{expected.inspect}"
  end
end

folder, count = ARGV
unless folder && count
  warn 'usage: ruby check-psych.rb FOLDER COUNT'
  exit 2
end
count = Integer(count, 10)
failed = 0
count.times do |i|
  base = File.join(folder, "report-#{i}")
  expected = JSON.parse(File.read("#{base}.json", encoding: 'UTF-8'))
  text = File.read("#{base}.yaml", encoding: 'UTF-8')
  errors = []
  begin
    actual = Psych.safe_load(text, permitted_classes: [Time, Date], aliases: false)
  rescue StandardError => e
    errors << "safe_load failed: #{e.class}: #{e.message.lines.first&.chomp}"
  else
    compare(actual, expected, '', errors)
  end
  next if errors.empty?

  failed += 1
  next if failed > 5

  warn "Psych: report-#{i}:"
  errors.first(10).each { |e| warn "  #{e}" }
end
puts "Psych safe_load: #{count - failed} of #{count} reports read back unchanged"
exit(failed.zero? ? 0 : 1)
