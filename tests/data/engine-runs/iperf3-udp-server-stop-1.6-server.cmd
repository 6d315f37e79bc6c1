side=server port=15353 cmd=iperf3 -s -B 127.0.0.1 -p 15353 -i 1 --forceflush
exit=1
