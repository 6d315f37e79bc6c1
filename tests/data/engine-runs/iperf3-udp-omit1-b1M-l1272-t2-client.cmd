side=client port=15802 cmd=iperf3 -c 127.0.0.1 -p 15802 -i 1 --forceflush -u -O 1 -b 1M -l 1272 -t 2
exit=0
